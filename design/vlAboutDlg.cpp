/*
 * Builds the whole about box in the constructor, as one vertical column of labels with a close
 * button, and opens the shown web address on a click. The link's own text is the only place the
 * address is kept: SetHomepage writes it, and a click runs HomepageClick, which reads it back and
 * checks it before handing it to the desktop. The layout comes first, then the fixed width, the
 * height and the position, since each depends on the one before.
 */
#include "vlAboutDlg.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>

#include "platform/gui/Application.h"

namespace vlAboutDlg {

namespace {

// A label that acts on a left click.
class LinkLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  // A release counts as a click only while the pointer is still over the label, so dragging off
  // the link before letting go cancels it. An empty OnClick does nothing.
  void mouseReleaseEvent(QMouseEvent* event) override {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
      gui::Guard(OnClick);
  }
};

QPixmap Logo() {
  QPixmap logo(64, 64);
  // A new pixmap has undefined contents, so it is cleared first; this also keeps the corners
  // outside the rounded square transparent.
  logo.fill(Qt::transparent);
  QPainter painter(&logo);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0, 0, 128));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(40);
  painter.setFont(font);
  // Text is drawn with the pen, which was switched off above to give the square no outline.
  painter.setPen(Qt::white);
  painter.drawText(logo.rect(), Qt::AlignCenter, QStringLiteral("V"));
  return logo;
}

QLabel* AddLabel(QVBoxLayout& layout, QWidget* parent, const QString& text, const QString& name) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignHCenter);
  // Without wrapping, the long notice would ask for far more than the form's fixed width.
  label->setWordWrap(true);
  layout.addWidget(label);
  return label;
}

}  // namespace

TAboutFrm::TAboutFrm(QWidget* owner) : gui::Form(owner, QStringLiteral("AboutFrm")) {
  setWindowTitle(QStringLiteral("About ") + gui::ApplicationTitle());
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, Qt::white);
  setPalette(background);

  auto* layout = new QVBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("Image"));
  picture->setPixmap(Logo());
  picture->setAlignment(Qt::AlignHCenter);
  layout->addWidget(picture);

  TitleLabel = AddLabel(*layout, this, gui::ApplicationTitle(), QStringLiteral("TitleLabel"));
  QFont titleFont = TitleLabel->font();
  titleFont.setBold(true);
  titleFont.setPointSize(14);
  TitleLabel->setFont(titleFont);

  QLabel* maker = AddLabel(*layout, this, QStringLiteral("Veltric"), QStringLiteral("MakerLabel"));
  QFont makerFont = maker->font();
  makerFont.setBold(true);
  maker->setFont(makerFont);

  AddLabel(*layout, this,
           QStringLiteral("Copyright \u00A9 Veltric. All rights reserved. This program is protected by "
                          "copyright law and international treaties."),
           QStringLiteral("NoticeLabel"));
  AddLabel(*layout, this, QStringLiteral("For more information and free downloads come to "),
           QStringLiteral("InfoLabel"));

  auto* link = new LinkLabel(this);
  link->setObjectName(QStringLiteral("Homepage"));
  link->setAlignment(Qt::AlignHCenter);
  QFont linkFont = link->font();
  linkFont.setUnderline(true);
  link->setFont(linkFont);
  QPalette navy = link->palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  link->setPalette(navy);
  link->setCursor(Qt::PointingHandCursor);
  link->setToolTip(QStringLiteral("Start Browser and visit Veltric"));
  link->OnClick = [this] { HomepageClick(); };
  layout->addWidget(link);
  Homepage = link;
  // Must follow the assignment of Homepage, which has no value before it and through which
  // SetHomepage writes.
  SetHomepage(QString::fromLatin1(DefaultHomepage));

  VersionLabel = AddLabel(*layout, this, QString(), QStringLiteral("VersionLabel"));

  QPushButton* close = AddButton(QStringLiteral("&Close"), gui::mrOk, true);
  close->setObjectName(QStringLiteral("CloseButton"));
  layout->addWidget(close, 0, Qt::AlignHCenter);

  // The width is fixed first so that the height is worked out for text wrapped at 360 pixels;
  // centring then uses the final size.
  setFixedWidth(360);
  adjustSize();
  gui::CenterOnScreen(*this);
}

void TAboutFrm::SetHomepage(const QString& address) { Homepage->setText(address); }

void TAboutFrm::HomepageClick() {
  QUrl address(Homepage->text().trimmed(), QUrl::StrictMode);
  QString scheme = address.scheme().toLower();
  if (!address.isValid() || address.host().isEmpty() ||
      (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
    return;
  QDesktopServices::openUrl(address);
}

}  // namespace vlAboutDlg
