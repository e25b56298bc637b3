// The explorer's settings: the settings dialog and the settings file.
//
// Settings file (the platform's ini format, platform/gui/IniFile.h):
//
//   [Explorer]
//   Recurse=0          1: adding and extracting directories include
//                      their subdirectories
//   [CompoundFile]
//   PageSize=8192      page size of the containers New and Save As create
//
// A missing file or key keeps the value the explorer holds before loading.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QString>
#include <cstdint>
#include <string>

#include "platform/gui/Forms.h"

namespace vlExplorerSettings {

// Reads both settings from fileName; a missing key, and a page size that no
// container can have, leave the value alone.
void LoadSettings(const QString& fileName, bool& Recurse, int32_t& PageSize);
// Writes both settings to fileName (the rest of the file stays). Raises
// rtl::EInOutError when the file cannot be written.
void SaveSettings(const QString& fileName, bool Recurse, int32_t PageSize);

// The page size a text gives. Raises rtl::EConvertError "'%s' is not a
// valid integer value" for a text that is not an integer, and "%s is not a
// valid page size: page sizes are powers of two from %d to %d." for an
// integer that no container can have as its page size.
int32_t PageSizeFromText(const std::string& text);

// The settings dialog: made once when the program starts and shown again
// for each change. The window fills the controls before showing it and
// reads the check box and the page size edit back after OK; the delimiter
// and used-pages edits only show facts of the open container.
class TvlCompoundFileExplorerSettingsDialog : public gui::Form {
 public:
  explicit TvlCompoundFileExplorerSettingsDialog(QWidget* owner);

  QCheckBox* RecurseCheckBox;
  QLineEdit* PageSizeEdit;
  QLineEdit* DelimiterEdit;
  QLineEdit* UsedPagesEdit;
};

}  // namespace vlExplorerSettings
