/*
 * Turns the typed form of an offsite backup into the engine's "remote add" command and the keys
 * for its standard input. Each function works from the raw form and does its own trimming, so no
 * cleaned copy is kept between calls. ready() tells whether enough is filled in and formProblem()
 * whether the values may be sent. addArguments() and keysInput() check nothing themselves, so both
 * answers are needed before their results are used.
 */
#include "app/pages/destinations/destinations_storage.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include "app/core/engine_text.h"

namespace qf::app::storage {

using EngineText::trimBlanks;

namespace {

// The S3 endpoint domains of the services that need one.
constexpr const char* kB2Domain = "backblazeb2.com";
constexpr const char* kWasabiDomain = "wasabisys.com";
constexpr const char* kR2Domain = "r2.cloudflarestorage.com";

bool loopbackHost(const QString& host) {
  if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

// The prefix without spaces and "/" at either end.
QString cleanPrefix(const QString& prefix) {
  // Only the ends are stripped: " /shoots/2026/ " gives "shoots/2026". For " / // " start runs up
  // to end and the result is empty.
  qsizetype start = 0, end = prefix.size();
  auto strip = [](QChar c) { return c == ' ' || c == '/'; };
  while (start < end && strip(prefix[start])) ++start;
  while (end > start && strip(prefix[end - 1])) --end;
  return prefix.mid(start, end - start);
}

}  // namespace

const std::array<ServiceInfo, 5>& allServices() {
  // The entries must stay in the order of the Service enum, because info() uses the enum value as
  // the index.
  static const std::array<ServiceInfo, 5> services{{
      {Service::aws, "aws", "Amazon S3", "us-east-1"},
      {Service::b2, "b2", "Backblaze B2", "us-west-004"},
      {Service::wasabi, "wasabi", "Wasabi", "us-east-1"},
      {Service::r2, "r2", "Cloudflare R2", "auto"},
      {Service::other, "other", "Other S3-compatible (MinIO, a NAS…)", "us-east-1"},
  }};
  return services;
}

const ServiceInfo& info(Service service) { return allServices()[static_cast<size_t>(service)]; }

QString resolvedRegion(const RemoteForm& form) {
  QString typed = trimBlanks(form.region);
  return typed.isEmpty() ? info(form.service).defaultRegion : typed;
}

std::optional<QString> resolvedEndpoint(const RemoteForm& form) {
  // There is no default case, so a compiler that warns about switches can point out a newly added
  // service.
  switch (form.service) {
    case Service::aws: return std::nullopt;
    case Service::b2: return "https://s3." + resolvedRegion(form) + "." + kB2Domain;
    case Service::wasabi: return "https://s3." + resolvedRegion(form) + "." + kWasabiDomain;
    case Service::r2: {
      QString account = trimBlanks(form.account);
      if (account.isEmpty()) return std::nullopt;
      return "https://" + account + "." + kR2Domain;
    }
    case Service::other: {
      QString endpoint = trimBlanks(form.endpoint);
      if (endpoint.isEmpty()) return std::nullopt;
      return endpoint;
    }
  }
  return std::nullopt;
}

bool ready(const RemoteForm& form) {
  // Amazon S3 has no endpoint either, so a missing one counts against the form only for the
  // services where the user has to supply it.
  const bool needsEndpoint = form.service == Service::r2 || form.service == Service::other;
  return !trimBlanks(form.name).isEmpty() && !trimBlanks(form.bucket).isEmpty() && !form.accessKey.isEmpty() &&
         !form.secret.isEmpty() && (!needsEndpoint || resolvedEndpoint(form));
}

// Returns the first problem found. The values are tested in the form they are sent in, for example
// the id and not the typed name, so the checks cover what reaches the command.
std::optional<QString> formProblem(const RemoteForm& form) {
  const struct {
    const char* what;
    QString value;
  } texts[] = {{"name", remoteId(form)}, {"bucket name", trimBlanks(form.bucket)},
               {"folder name", cleanPrefix(form.prefix)}};
  for (const auto& t : texts) {
    if (!EngineText::isSafe(t.value)) return EngineText::refusal(t.what);
  }
  // Each key is one line of the engine's standard input.
  if (!EngineText::isSingleLine(trimBlanks(form.accessKey)) || !EngineText::isSingleLine(trimBlanks(form.secret))) {
    return QString("the access key ID and the secret must each be one line of text");
  }
  // For B2 and Wasabi the region is placed inside the endpoint's host name, where a "." or "/"
  // would change which host the address names.
  static const QRegularExpression regionForm("^[A-Za-z0-9-]+$");
  if (!regionForm.match(resolvedRegion(form)).hasMatch()) {
    return QString("the region may hold only letters, digits and “-”");
  }
  if (form.service == Service::r2) {
    // The account ID is the first label of the R2 host name. Hexadecimal digits are accepted in
    // either case.
    static const QRegularExpression accountForm("^[0-9A-Fa-f]{32}$");
    if (!accountForm.match(trimBlanks(form.account)).hasMatch()) {
      return QString("a Cloudflare R2 account ID is 32 hexadecimal characters");
    }
  }
  if (form.service == Service::other) {
    // Text without a scheme, such as "nas.local:9000", does not pass: what stands before the colon
    // is not taken as a host.
    QUrl url(trimBlanks(form.endpoint), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == "https";
    if (!url.isValid() || url.host().isEmpty() || (!secure && !(scheme == "http" && loopbackHost(url.host())))) {
      return QString("the endpoint URL must be an https address (http only for this computer)");
    }
  }
  return std::nullopt;
}

// Trimming comes first, so blanks at the ends do not turn into dashes: "  My NAS\t" gives
// "my-nas".
QString remoteId(const RemoteForm& form) { return trimBlanks(form.name).toLower().replace(' ', '-'); }

QStringList addArguments(const RemoteForm& form) {
  QStringList args{"remote", "add", "--remote", remoteId(form), "--bucket", trimBlanks(form.bucket),
                   "--region", resolvedRegion(form)};
  if (QString prefix = cleanPrefix(form.prefix); !prefix.isEmpty()) args << "--prefix" << prefix;
  if (auto endpoint = resolvedEndpoint(form)) args << "--endpoint" << *endpoint;
  // Path style puts the bucket in the URL path instead of the host name, so a server known by a
  // single name or address needs no host name per bucket.
  if (form.service == Service::other) args << "--path-style";
  if (!form.required) args << "--convenience";
  return args;
}

// The order matters, as the lines carry no labels: the access key ID first, then the secret.
QString keysInput(const RemoteForm& form) {
  return trimBlanks(form.accessKey) + "\n" + trimBlanks(form.secret) + "\n";
}

}  // namespace qf::app::storage
