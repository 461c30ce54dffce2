// Strict decoding of the engine's JSON into plain value types.
//
// Rules: a required field must be present with a value of its JSON type; an
// optional field may be absent or null and then stays empty (no defaults are
// filled in); keys a type does not name are ignored; one wrong value anywhere
// fails the whole document. An integer is a JSON number with no fraction that
// fits a signed 64-bit integer; a time in seconds is any JSON number.
//
// Each struct type T provides `bool read(const QJsonValue&, T&, JsonDecoder&)`
// in namespace qf::app, usually through readObject() below.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qf::app {

// Collects the first failure with the path of keys that led to it.
class JsonDecoder {
 public:
  bool failed() const { return !error_.isEmpty(); }
  // "last_run.bytes: missing", for tests and diagnostics.
  const QString& error() const { return error_; }
  void fail(const QString& what);

  // Names one step of the path while it lives.
  class Step {
   public:
    Step(JsonDecoder& d, QString key) : d_(d) { d_.path_.append(std::move(key)); }
    ~Step() { d_.path_.removeLast(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    JsonDecoder& d_;
  };

 private:
  QStringList path_;
  QString error_;
};

bool read(const QJsonValue& v, QString& out, JsonDecoder& d);
bool read(const QJsonValue& v, qint64& out, JsonDecoder& d);
bool read(const QJsonValue& v, double& out, JsonDecoder& d);
bool read(const QJsonValue& v, bool& out, JsonDecoder& d);

template <class T>
bool read(const QJsonValue& v, QList<T>& out, JsonDecoder& d) {
  if (!v.isArray()) {
    d.fail("not a list");
    return false;
  }
  const QJsonArray array = v.toArray();
  out.clear();
  out.reserve(array.size());
  for (qsizetype i = 0; i < array.size(); ++i) {
    JsonDecoder::Step step(d, QStringLiteral("[%1]").arg(i));
    T item{};
    if (!read(array.at(i), item, d)) return false;
    out.append(std::move(item));
  }
  return true;
}

template <class T>
void required(const QJsonObject& o, const char* key, T& out, JsonDecoder& d) {
  if (d.failed()) return;
  JsonDecoder::Step step(d, QString::fromLatin1(key));
  const auto it = o.constFind(QLatin1String(key));
  if (it == o.constEnd()) return d.fail("missing");
  if (it->isNull()) return d.fail("null");
  read(*it, out, d);
}

template <class T>
void optional(const QJsonObject& o, const char* key, std::optional<T>& out, JsonDecoder& d) {
  out.reset();
  if (d.failed()) return;
  JsonDecoder::Step step(d, QString::fromLatin1(key));
  const auto it = o.constFind(QLatin1String(key));
  if (it == o.constEnd() || it->isNull()) return;
  T value{};
  if (read(*it, value, d)) out = std::move(value);
}

// Reads an object: `fields(object)` calls required() and optional() for each
// key of the type.
template <class F>
bool readObject(const QJsonValue& v, JsonDecoder& d, F&& fields) {
  if (!v.isObject()) {
    d.fail("not an object");
    return false;
  }
  fields(v.toObject());
  return !d.failed();
}

// Parses `bytes` as exactly one JSON object (surrounding white space aside)
// and decodes it as T. Nothing on any failure; `error` names it.
template <class T>
std::optional<T> decodeDocument(const QByteArray& bytes, QString* error = nullptr);

// The parse step of decodeDocument: the object, or nothing.
std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error);

template <class T>
std::optional<T> decodeDocument(const QByteArray& bytes, QString* error) {
  const auto object = parseObject(bytes, error);
  if (!object) return std::nullopt;
  JsonDecoder d;
  T value{};
  if (!read(QJsonValue(*object), value, d)) {
    if (error) *error = d.error();
    return std::nullopt;
  }
  return value;
}

}  // namespace qf::app
