/*
 * Moves the recurse flag and the page size between the caller's variables, an ini file and a
 * dialog. Loading and text entry both put a page size through vlCompoundFile::IsValidPageSize, but
 * loading ignores a bad one while text entry raises. The dialog only builds its controls and
 * exposes the pointers; it neither loads, checks nor saves, so its user carries the values across.
 */
#include "vlExplorerSettings.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/vlCompoundFile.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlFormat.h"
#include "platform/gui/IniFile.h"

namespace vlExplorerSettings {

namespace {
constexpr const char* kExplorer = "Explorer";
constexpr const char* kRecurse = "Recurse";
constexpr const char* kCompoundFile = "CompoundFile";
constexpr const char* kPageSize = "PageSize";
}  // namespace

void LoadSettings(const QString& fileName, bool& Recurse, int32_t& PageSize) {
  gui::MemIniFile ini(fileName);
  // The caller's value doubles as the default, so both variables must be initialised before the
  // call.
  Recurse = ini.ReadBool(kExplorer, kRecurse, Recurse);
  // The number goes to a local first, so an unusable one such as 1000, not a power of two, never
  // reaches the caller.
  int32_t pageSize = ini.ReadInteger(kCompoundFile, kPageSize, PageSize);
  if (vlCompoundFile::IsValidPageSize(pageSize)) PageSize = pageSize;
}

int32_t PageSizeFromText(const std::string& text) {
  int64_t value;
  if (!rtl::TryStrToInt(text, value)) throw rtl::EConvertError(rtl::Format("'%s' is not a valid integer value", {text}));
  if (!vlCompoundFile::IsValidPageSize(value))
    throw rtl::EConvertError(rtl::Format("%s is not a valid page size: page sizes are powers of two from %d to %d.",
                                         {text, vlCompoundFile::MinPageSize, vlCompoundFile::MaxPageSize}));
  // Narrowing comes last, after the check has seen the parsed value.
  return static_cast<int32_t>(value);
}

void SaveSettings(const QString& fileName, bool Recurse, int32_t PageSize) {
  gui::MemIniFile ini(fileName);
  ini.WriteBool(kExplorer, kRecurse, Recurse);
  ini.WriteInteger(kCompoundFile, kPageSize, PageSize);
  // The writes above change only the copy in memory; without this call nothing reaches the file.
  ini.UpdateFile();
}

TvlCompoundFileExplorerSettingsDialog::TvlCompoundFileExplorerSettingsDialog(QWidget* owner)
    : gui::Form(owner, QStringLiteral("vlCompoundFileExplorerSettingsDialog")) {
  setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(this);

  auto* addExtract = new QGroupBox(QStringLiteral("Add/Extract"), this);
  addExtract->setObjectName(QStringLiteral("AddExtractGroupBox"));
  auto* addExtractLayout = new QVBoxLayout(addExtract);
  RecurseCheckBox = new QCheckBox(QStringLiteral("Recurse Folders"), addExtract);
  RecurseCheckBox->setObjectName(QStringLiteral("RecurseCheckBox"));
  addExtractLayout->addWidget(RecurseCheckBox);
  layout->addWidget(addExtract);

  auto* compoundFile = new QGroupBox(QStringLiteral("Compound File"), this);
  compoundFile->setObjectName(QStringLiteral("CompoundFileGroupBox"));
  auto* form = new QFormLayout(compoundFile);
  // Adds one captioned row to the form; the edit belongs to the group box, so the pointers kept in
  // the members need no delete.
  auto addEdit = [&](const QString& caption, const QString& name, bool readOnly) {
    auto* edit = new QLineEdit(compoundFile);
    edit->setObjectName(name);
    edit->setReadOnly(readOnly);
    form->addRow(caption, edit);
    return edit;
  };
  PageSizeEdit = addEdit(QStringLiteral("Page Size"), QStringLiteral("PageSizeEdit"), false);
  DelimiterEdit = addEdit(QStringLiteral("Delimiter"), QStringLiteral("DelimiterEdit"), true);
  UsedPagesEdit = addEdit(QStringLiteral("Used Pages"), QStringLiteral("UsedPagesEdit"), true);
  layout->addWidget(compoundFile);

  auto* buttons = new QHBoxLayout;
  // The stretch goes in before the buttons and takes the spare width, which keeps them at the
  // right.
  buttons->addStretch();
  QPushButton* ok = AddButton(QStringLiteral("OK"), gui::mrOk, true);
  ok->setObjectName(QStringLiteral("OKButton"));
  QPushButton* cancel = AddButton(QStringLiteral("Cancel"), gui::mrCancel);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // The size must be settled before centring, which depends on it.
  adjustSize();
  gui::CenterOnScreen(*this);
}

}  // namespace vlExplorerSettings
