/*
 * Windows builds get an empty Saved, an available() of false, and a constructor and destructor
 * that change nothing.
 */
#include "support/FileSizeLimit.h"

struct FileSizeLimit::Saved
{
};

bool FileSizeLimit::available()
{
    return false;
}

FileSizeLimit::FileSizeLimit(qint64) {}

FileSizeLimit::~FileSizeLimit() = default;
