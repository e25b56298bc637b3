// Small makers of the controls the viewer's wizards put on their pages.
#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QString>

namespace WizardControls {

// A word-wrapped label (UTF-8 text) added to layout.
inline QLabel* AddLabel(QBoxLayout* layout, QWidget* parent, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setWordWrap(true);
  layout->addWidget(label);
  return label;
}

}  // namespace WizardControls
