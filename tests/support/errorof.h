#pragma once
// The message of the TError a call throws, or empty when it throws none.
#include "base/errors.h"

#include <QString>

template <class F>
QString ErrorOf(F call)
{
    try {
        call();
    } catch (const TError &e) {
        return e.message();
    }
    return QString();
}
