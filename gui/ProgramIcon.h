#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The program's picture: a house with a recorder's pulse line, drawn in code
// so no image file has to travel with the program. The desktop menu's icon
// files are made from it at build time (zentar-icons).
QImage programIconImage(int size);
QPixmap programIconPixmap(int size);
QIcon programIcon();
