/*
 * Picks the window's font and shrinks it while button captions are cut: each smaller size set on
 * the window passes to the children that inherit its font, and CutCaptions then measures them
 * again.
 */
#include "app/ui/window_font.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

constexpr int WindowFontPixels = 10;
constexpr int SmallestFontPixels = 6;

// The room the style leaves for the caption of `button`, beside its box or within its frame.
int CaptionRoom(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button))
        contents = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(button))
        contents = QStyle::SE_RadioButtonContents;
    return button->style()->subElementRect(contents, &option, button).width();
}

int CaptionWidth(const QAbstractButton* button) {
    QString caption = button->text();
    // Of a doubled ampersand, which draws as one, just the second goes: "&Start" is measured as
    // "Start", "A && B" as "A & B".
    caption.remove(QRegularExpression("&(?!&)")); // a mnemonic's ampersand is not drawn
    return button->fontMetrics().horizontalAdvance(caption);
}

} // namespace

QFont WindowFont() {
    QFont font("DejaVu Sans Condensed");
    font.setPixelSize(WindowFontPixels);
    return font;
}

void FitWindowFont(QWidget* window) {
    QFont font = window->font();
    // The font must be sized in pixels, as WindowFont makes it: pixelSize() is -1 for one sized in
    // points, and the loop would not run. From 10 there are at most four steps, and at 6 it stops
    // even if a caption is still cut.
    while (font.pixelSize() > SmallestFontPixels && !CutCaptions(window).empty()) {
        font.setPixelSize(font.pixelSize() - 1);
        window->setFont(font);
    }
}

std::vector<const QWidget*> CutCaptions(const QWidget* window) {
    std::vector<const QWidget*> cut;
    // The search is recursive, so buttons inside group boxes count too.
    for (const QAbstractButton* button : window->findChildren<const QAbstractButton*>())
        if (CaptionWidth(button) > CaptionRoom(button))
            cut.push_back(button);
    return cut;
}
