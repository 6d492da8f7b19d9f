#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Headers a read sends besides its own: name and value, as the browser sent them. They live in
// memory only; nothing that keeps data on disk takes them.
using RequestHeaders = QList<QPair<QByteArray, QByteArray>>;
