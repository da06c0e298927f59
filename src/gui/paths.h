// Names and paths between the window layer and Qt. On POSIX systems a name
// is any string of bytes, not always valid in the locale's encoding (old map
// archives often carry Latin-1 names), so the window keeps every name as its
// bytes and decodes it only to show it; opening and converting use the
// bytes. On Windows the bytes are the UTF-8 form of the system's name.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace vorbel {

// Returns the text that shows a name or path (or a message of the core,
// which holds names as they are); bytes that are not valid in the locale's
// encoding (on Windows: in UTF-8) show as replacement characters.
QString ShownName(const QByteArray& name);
inline QString ShownName(std::string_view name) {
  return ShownName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

// Returns the bytes of a name that the user typed or that came as text.
QByteArray NameBytes(const QString& text);

// The bytes of a name as the window layer holds them.
inline std::string LayerName(const QByteArray& name) { return name.toStdString(); }
inline QByteArray QtName(const std::string& name) { return QByteArray::fromStdString(name); }

}  // namespace vorbel
