#pragma once

#include <QString>

// Asks where to save a table as CSV (the name proposed first) and writes it
// there in Windows-1251 with CR LF, as every file of the program. False when
// the operator cancelled; throws IoError when the file cannot be written.
bool saveCsvAs(const QString &initialFile, const QString &csv);
