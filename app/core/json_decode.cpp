/*
 * Supplies the value readers and the parse step that decodeDocument builds on. Each reader checks
 * the JSON type before converting, because Qt's conversions return a default on a mismatch instead
 * of failing. A mismatch is recorded through JsonDecoder::fail and leaves `out` untouched.
 */
#include "app/core/json_decode.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace qf::app {

void JsonDecoder::fail(const QString& what) {
  // The first failure is kept. The path has to be read now, since each Step removes its key when
  // it goes out of scope.
  if (failed()) return;
  QString where;
  for (const QString& step : path_) {
    // An index gets no dot, so the steps mounted, [2] and name give "mounted[2].name".
    if (!where.isEmpty() && !step.startsWith('[')) where += '.';
    where += step;
  }
  error_ = where.isEmpty() ? what : where + ": " + what;
}

bool read(const QJsonValue& v, QString& out, JsonDecoder& d) {
  if (!v.isString()) {
    d.fail("not a text");
    return false;
  }
  out = v.toString();
  return true;
}

// For 1.5 the two calls give 0 and 1 and the value is refused; a real 0 gives 0 both times.
bool read(const QJsonValue& v, qint64& out, JsonDecoder& d) {
  // toInteger gives its default for fractions and values out of range; two
  // different defaults tell that apart from a real value.
  if (!v.isDouble() || v.toInteger(0) != v.toInteger(1)) {
    d.fail("not an integer");
    return false;
  }
  out = v.toInteger();
  return true;
}

bool read(const QJsonValue& v, double& out, JsonDecoder& d) {
  if (!v.isDouble()) {
    d.fail("not a number");
    return false;
  }
  out = v.toDouble();
  return true;
}

bool read(const QJsonValue& v, bool& out, JsonDecoder& d) {
  if (!v.isBool()) {
    d.fail("not a boolean");
    return false;
  }
  out = v.toBool();
  return true;
}

std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error) {
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    if (error) *error = "not JSON: " + parseError.errorString();
    return std::nullopt;
  }
  if (!doc.isObject()) {
    if (error) *error = "not a JSON object";
    return std::nullopt;
  }
  return doc.object();
}

}  // namespace qf::app
