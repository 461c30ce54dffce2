// The storage services an offsite backup can live in, and what the "Add
// offsite backup" sheet makes of its form: the region and endpoint the engine
// is given, whether the form may be sent, the checks on the typed values, and
// the "remote add" command with the keys it reads from standard input.
// Pure functions; the service presets exist only in the application.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace qf::app::storage {

enum class Service { aws, b2, wasabi, r2, other };

struct ServiceInfo {
  Service service;
  QString raw, label, defaultRegion;
};
// Every service in the order of the sheet's picker.
const std::array<ServiceInfo, 5>& allServices();
const ServiceInfo& info(Service service);

// The sheet's fields as typed.
struct RemoteForm {
  Service service = Service::aws;
  QString name = "offsite";
  QString bucket;
  QString region;
  QString prefix = "quietframe";
  QString account;
  QString endpoint;
  QString accessKey;
  QString secret;
  bool required = true;
};


// The typed region, or the service's default when none is typed.
QString resolvedRegion(const RemoteForm& form);
// The endpoint URL for the engine, or none (Amazon S3, or a missing account
// ID or endpoint URL).
std::optional<QString> resolvedEndpoint(const RemoteForm& form);
// Name, bucket and both keys are filled, and a service that needs an endpoint
// has one.
bool ready(const RemoteForm& form);

// Why the typed values cannot be sent (a region that is not letters, digits
// and "-", an R2 account ID that is not 32 hexadecimal characters, an endpoint
// that is not an https address, or http to this computer, a name, bucket or
// folder that begins with "-" or holds control characters, a key of more than
// one line); none when they can.
std::optional<QString> formProblem(const RemoteForm& form);

// The remote's id: the name trimmed, in lower case, spaces replaced by "-".
QString remoteId(const RemoteForm& form);
// "remote add" with the form's options; the keys are not among them.
QStringList addArguments(const RemoteForm& form);
// The access key ID and the secret, each trimmed and ended by a line feed.
QString keysInput(const RemoteForm& form);

}  // namespace qf::app::storage
