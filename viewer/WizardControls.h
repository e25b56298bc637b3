// Small makers of the controls the viewer's wizards put on their pages.
#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace WizardControls {

// A push button with its object name.
inline QPushButton* NamedButton(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

// A word-wrapped label (UTF-8 text) added to layout.
inline QLabel* AddLabel(QBoxLayout* layout, QWidget* parent, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setWordWrap(true);
  layout->addWidget(label);
  return label;
}

}  // namespace WizardControls
