#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

// The darkest grey of the caption of a check box or radio button as drawn, from 0 (black) to 255: black
// letters give a value near 0, the lighter letters of a disabled control a higher one.
inline int DarkestCaptionGrey(QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const auto contents = qobject_cast<QRadioButton*>(button) != nullptr ? QStyle::SE_RadioButtonContents
                                                                         : QStyle::SE_CheckBoxContents;
    const QRect caption = button->style()->subElementRect(contents, &option, button);
    const QImage image = button->grab().toImage();
    int darkest = 255;
    for (int y = caption.top(); y <= caption.bottom(); ++y)
        for (int x = caption.left(); x <= caption.right(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}
