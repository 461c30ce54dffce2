/*
 * Checks the form rules of the offsite backup as pure functions, without a sheet or an engine.
 * Each test starts from a form that is complete apart from service-specific fields and changes
 * what its case is about. The first covers region, endpoint and readiness per service, the second
 * the exact command and key lines, and the third which typed values are refused. Readiness and
 * refusal are tested apart because a form can be filled in and still hold a value that may not be
 * sent.
 */
#include "app/pages/destinations/destinations_storage.h"

#include <gtest/gtest.h>

namespace qf::app::storage {
namespace {

// Fills what has no default. Name, folder and region are left alone, so the form is ready for
// Amazon S3, B2 and Wasabi, while R2 still lacks an account ID and the other services an endpoint.
RemoteForm filled(Service service) {
  RemoteForm f;
  f.service = service;
  f.bucket = "photos";
  f.accessKey = "AK";
  f.secret = "SK";
  return f;
}

TEST(StorageServiceTest, RegionEndpointAndReadinessPerService) {
  struct Case {
    const char* what;
    RemoteForm form;
    QString region;
    std::optional<QString> endpoint;
    bool ready;
  };
  RemoteForm b2 = filled(Service::b2);
  RemoteForm wasabi = filled(Service::wasabi);
  // Blanks and a tab around the region must not end up in the host name built from it.
  wasabi.region = "  eu-central-2\t";
  RemoteForm r2Empty = filled(Service::r2);
  RemoteForm r2 = filled(Service::r2);
  r2.account = " 0123456789abcdef0123456789abcdef ";
  // Copied after the account is set, so the two R2 cases differ in the region alone. The endpoint
  // stays the same, since the R2 host name does not contain the region.
  RemoteForm r2Region = r2;
  r2Region.region = "eu";  // not shown for R2, yet it wins over "auto"
  RemoteForm otherEmpty = filled(Service::other);
  // An endpoint of blanks counts as none, so the form is not ready.
  otherEmpty.endpoint = "   ";
  RemoteForm other = filled(Service::other);
  other.endpoint = " https://nas.local:9000 ";
  RemoteForm aws = filled(Service::aws);
  aws.region = "\n";  // a line break is not trimmed
  RemoteForm blankKey = filled(Service::aws);
  // ready() looks at the keys untrimmed, unlike the name and bucket, so three blanks count as
  // filled here while a blank name does not.
  blankKey.accessKey = "   ";
  RemoteForm noName = filled(Service::aws);
  noName.name = " \t ";
  // A missing endpoint goes with both answers: Amazon S3 is ready without one, R2 and the other
  // services are not.
  const Case cases[] = {
      {"b2 default", b2, "us-west-004", "https://s3.us-west-004.backblazeb2.com", true},
      {"wasabi typed", wasabi, "eu-central-2", "https://s3.eu-central-2.wasabisys.com", true},
      {"r2 without account", r2Empty, "auto", std::nullopt, false},
      {"r2", r2, "auto", "https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com", true},
      {"r2 with a region", r2Region, "eu", "https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com", true},
      {"other without endpoint", otherEmpty, "us-east-1", std::nullopt, false},
      {"other", other, "us-east-1", "https://nas.local:9000", true},
      {"aws", aws, "\n", std::nullopt, true},
      {"blank access key counts as filled", blankKey, "us-east-1", std::nullopt, true},
      {"blank name", noName, "us-east-1", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolvedRegion(c.form), c.region) << c.what;
    EXPECT_EQ(resolvedEndpoint(c.form), c.endpoint) << c.what;
    EXPECT_EQ(ready(c.form), c.ready) << c.what;
  }
}

// Wraps the typed values in blanks, tabs or slashes to show that the command and the key lines
// carry the cleaned text. The full argument list is compared, so a key slipping into it would fail
// the test.
TEST(StorageServiceTest, ArgumentsKeepKeysOffTheCommandLine) {
  RemoteForm f = filled(Service::other);
  f.name = "  My NAS\t";
  f.bucket = " photos ";
  f.prefix = " /shoots/2026/ ";
  // Plain http passes formProblem() below because the host is this computer.
  f.endpoint = "http://127.0.0.1:9000";
  f.accessKey = " AKID ";
  f.secret = "s3cr3t\t";
  f.required = false;
  EXPECT_EQ(remoteId(f), "my-nas");
  EXPECT_EQ(addArguments(f), QStringList({"remote", "add", "--remote", "my-nas", "--bucket", "photos", "--region",
                                          "us-east-1", "--prefix", "shoots/2026", "--endpoint",
                                          "http://127.0.0.1:9000", "--path-style", "--convenience"}));
  EXPECT_EQ(keysInput(f), "AKID\ns3cr3t\n");
  EXPECT_EQ(formProblem(f), std::nullopt);

  RemoteForm top = filled(Service::aws);
  // A folder of nothing but blanks and slashes is empty once cleaned, and "--prefix" is then left
  // out instead of being sent with an empty value.
  top.prefix = " / // ";
  EXPECT_EQ(addArguments(top),
            QStringList({"remote", "add", "--remote", "offsite", "--bucket", "photos", "--region", "us-east-1"}));
}

TEST(StorageServiceTest, TypedValuesThatCannotBeSentAreRefused) {
  struct Case {
    const char* what;
    Service service;
    // A pointer to the member under test lets one table cover different fields of the form.
    QString RemoteForm::*field;
    QString value;
    // The rows that are not refused mark the limits of the rules: upper-case hexadecimal digits,
    // http to this computer, and a tab at the end of a secret, which is trimmed before the
    // one-line check.
    bool refused;
  } cases[] = {
      {"region with a dot", Service::b2, &RemoteForm::region, "us.evil.com/x", true},
      {"region with a slash", Service::aws, &RemoteForm::region, "us-east-1/", true},
      {"short account", Service::r2, &RemoteForm::account, "abc123", true},
      {"account with a dot", Service::r2, &RemoteForm::account, "0123456789abcdef0123456789abcde.", true},
      {"upper-case account", Service::r2, &RemoteForm::account, "0123456789ABCDEF0123456789ABCDEF", false},
      {"plain http elsewhere", Service::other, &RemoteForm::endpoint, "http://nas.local:9000", true},
      {"http to localhost", Service::other, &RemoteForm::endpoint, "http://localhost:9000", false},
      {"http to ::1", Service::other, &RemoteForm::endpoint, "http://[::1]:9000", false},
      {"no scheme", Service::other, &RemoteForm::endpoint, "nas.local:9000", true},
      {"ftp", Service::other, &RemoteForm::endpoint, "ftp://nas.local", true},
      {"https", Service::other, &RemoteForm::endpoint, "https://nas.local:9000", false},
      {"name that is an option", Service::aws, &RemoteForm::name, "--convenience", true},
      {"bucket that is an option", Service::aws, &RemoteForm::bucket, "-x", true},
      {"folder with a line break", Service::aws, &RemoteForm::prefix, "a\nb", true},
      {"secret of two lines", Service::aws, &RemoteForm::secret, "s1\ns2", true},
      {"secret ending in a tab", Service::aws, &RemoteForm::secret, "s1\t", false},
  };
  for (const Case& c : cases) {
    RemoteForm f = filled(c.service);
    // Gives each form a valid account and endpoint first, so a refusal can come only from the
    // value under test. The row's own value has to be written last, since it may replace one of
    // these two.
    f.account = "0123456789abcdef0123456789abcdef";
    f.endpoint = "https://nas.local";
    f.*c.field = c.value;
    EXPECT_EQ(formProblem(f).has_value(), c.refused) << c.what << ": " << formProblem(f).value_or("").toStdString();
  }
}

}  // namespace
}  // namespace qf::app::storage
