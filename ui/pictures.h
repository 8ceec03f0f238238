#pragma once
#include <QIcon>
#include <QPixmap>

namespace pilotrix::ui {

// Our own pictures, drawn with QPainter: each button picture with its
// enabled and greyed look, the maker's logo and the window icon.
QIcon ConnectPicture();
QIcon LoadPicture();
QIcon ReloadPicture();
QIcon GoPicture();
QPixmap Logo(int width, int height);
QIcon WindowIcon();

}  // namespace pilotrix::ui
