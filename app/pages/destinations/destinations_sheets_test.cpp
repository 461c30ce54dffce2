/*
 * Drives the Google Photos and offsite backup sheets through their widgets, in front of a scripted
 * fake engine. Each test starts the fixture, opens a sheet, finds its fields by object name, types
 * and clicks, then checks what the sheet shows or what went out. The Google sheet hands its
 * credentials to a callback recorded in calls_, while the offsite sheet runs engine commands whose
 * arguments and standard input the fake keeps. A sheet may be deleted once it closes, so the tests
 * hold sheets in a QPointer.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>

#include "app/pages/destinations/destinations_gphotos_sheet.h"
#include "app/pages/destinations/destinations_remote_sheet.h"
#include "app/pages/destinations/destinations_test_support.h"
#include "app/pages/workspace.h"

namespace qf::app::testing {
namespace {

class DestinationSheetsTest : public DestinationsTest {
 protected:
  // The upload question groups its digits, as in "1,234 photos", which needs a known locale.
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

  // Opens the sheet with a callback that adds one "[id] [secret]" entry per sign-in. The brackets
  // make blanks left around a value visible in the comparison.
  GPhotosSetupSheet* googleSheet(GoogleCredentials credentials) {
    QStringList* calls = &calls_;
    auto* sheet = new GPhotosSetupSheet(
        ctx(), [calls](const QString& id, const QString& secret) { *calls << "[" + id + "] [" + secret + "]"; },
        credentials);
    sheet->show();
    return sheet;
  }

  // ASSERT_TRUE leaves only this helper, so after a missing field the test is marked failed but
  // the caller carries on.
  static void type(QWidget* root, const QString& name, const QString& value) {
    auto* edit = find<QLineEdit>(root, name);
    ASSERT_TRUE(edit) << name.toStdString();
    edit->setText(value);
  }

  // Fills the bucket and both keys; name, region and folder keep what the sheet starts with. The
  // blanks around the access key are there so that a test can see them trimmed.
  QPointer<RemoteAddSheet> remoteSheet(PageContext context) {
    QPointer<RemoteAddSheet> sheet = new RemoteAddSheet(context);
    sheet->show();
    type(sheet, "bucketField", "photos");
    type(sheet, "accessKeyField", " AKID ");
    type(sheet, "secretField", "s3cret");
    return sheet;
  }

  // A closed sheet may be already deleted or merely hidden. The null test must come first, as the
  // pointer clears itself on deletion.
  static bool closed(const QPointer<RemoteAddSheet>& sheet) { return !sheet || !sheet->isVisible(); }

  // The engine's status lists remote `id` with `backlog` older photos.
  void statusWithBacklog(const QString& id, int backlog) {
    setStatus(statusDocument(QString(R"("remotes": [{"id": "%1", "bucket": "photos", "region": "us-east-1",
                                        "authorized": true, "backlog": %2}])")
                                 .arg(id)
                                 .arg(backlog)
                                 .toUtf8()));
  }
};

// Credentials with both an ID and a secret give the simple flow, ready to sign in at once. Without
// a secret the manual flow appears, with any known ID filled in, and the user types the rest.
TEST_F(DestinationSheetsTest, GoogleSheetFlowFollowsTheBuildsCredentials) {
  startWith();
  struct Case {
    GoogleCredentials credentials;
    bool simple;
    // An empty `sent` marks a form that cannot be submitted: in the last row a secret is typed but
    // the client ID is still empty. The second row expects line breaks and tabs around the typed
    // secret to be removed.
    QString typedSecret, sent;
  } cases[] = {
      {{"123-abc.apps", "GOCSPX-x"}, true, "", "[123-abc.apps] [GOCSPX-x]"},
      {{"123-abc.apps", ""}, false, " \n typed-secret\t\n", "[123-abc.apps] [typed-secret]"},
      {{"", ""}, false, "s", ""},
  };
  for (const Case& c : cases) {
    calls_.clear();
    QPointer<GPhotosSetupSheet> sheet = googleSheet(c.credentials);
    EXPECT_EQ(bool(find(sheet, "simpleFlow")), c.simple);
    EXPECT_EQ(bool(find(sheet, "manualFlow")), !c.simple);
    EXPECT_EQ(bool(find(sheet, "clientIdField")), !c.simple);
    auto* signIn = find<QPushButton>(sheet, "signInButton");
    if (!c.simple) {
      EXPECT_EQ(find<QLineEdit>(sheet, "clientIdField")->text(), c.credentials.clientId);
      EXPECT_FALSE(signIn->isEnabled());
      type(sheet, "clientSecretField", c.typedSecret);
    }
    EXPECT_EQ(signIn->isEnabled(), !c.sent.isEmpty());
    // A form that cannot be sent is left through Cancel, which must not reach the callback.
    if (c.sent.isEmpty()) {
      click(sheet, "cancelButton");
      EXPECT_TRUE(calls_.isEmpty());
    } else {
      // The button depends on the model being idle as well as on the fields, so it is looked at
      // between hold() and release() with the form already complete.
      hold(ModelAction::sync);
      EXPECT_FALSE(signIn->isEnabled()) << "disabled while an action runs";
      release();
      click(sheet, "signInButton");
      EXPECT_EQ(calls_, QStringList{c.sent});
    }
    EXPECT_TRUE(!sheet || !sheet->isVisible());
  }
}

TEST_F(DestinationSheetsTest, GoogleSheetLinksOpenInTheBrowser) {
  startWith();
  QList<QUrl> opened;
  // setOpener() returns the opener it replaces. That one goes back before the assertions, because
  // ASSERT_EQ can leave the test early and this lambda refers to a local list.
  auto old = workspace::setOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  QPointer<GPhotosSetupSheet> sheet = googleSheet({});
  click(sheet, "openConsoleButton");
  click(sheet, "privacyLink");
  workspace::setOpener(old);
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0].path(), "/apis/credentials");
  EXPECT_EQ(opened[1].path(), "/privacy");
  // Opening a link does not close the sheet, so the test deletes it.
  delete sheet.data();
}

TEST_F(DestinationSheetsTest, RemoteFormShowsTheServicesFields) {
  startWith();
  QPointer<RemoteAddSheet> sheet = remoteSheet(ctx());
  auto* service = find<QComboBox>(sheet, "serviceField");
  auto* layout = sheet->findChild<QFormLayout*>();
  struct Case {
    // The position in the service picker, which follows allServices(): 0 is Amazon S3, 1 Backblaze
    // B2, 3 Cloudflare R2 and 4 the other services. The placeholder is the default region, checked
    // even for R2, where the region row is hidden.
    int index;
    bool account, endpoint, region;
    QString placeholder;
  } cases[] = {{0, false, false, true, "us-east-1"},
               {1, false, false, true, "us-west-004"},
               {3, true, false, false, "auto"},
               {4, false, true, true, "us-east-1"}};
  for (const Case& c : cases) {
    service->setCurrentIndex(c.index);
    EXPECT_EQ(layout->isRowVisible(find(sheet, "accountField")), c.account) << c.index;
    EXPECT_EQ(layout->isRowVisible(find(sheet, "endpointField")), c.endpoint) << c.index;
    EXPECT_EQ(layout->isRowVisible(find(sheet, "regionField")), c.region) << c.index;
    EXPECT_EQ(find<QLineEdit>(sheet, "regionField")->placeholderText(), c.placeholder);
  }
  // The loop ends on index 4 with bucket and keys filled, so the missing endpoint is what keeps
  // the button off.
  EXPECT_FALSE(find<QPushButton>(sheet, "addButton")->isEnabled()) << "no endpoint for Other";
  find<QCheckBox>(sheet, "requiredField")->setChecked(false);
  EXPECT_EQ(text(sheet, "requiredCaption"),
            "Copies go here when the service can be reached, but it never holds back a verdict.");
  delete sheet.data();
}

// Follows one add from typed form to upload offer. The engine confirms the add, the model
// refreshes its status, and the backlog listed there for the new remote decides between closing
// the sheet and asking about older photos.
TEST_F(DestinationSheetsTest, RemoteAddSendsKeysOnStandardInputAndOffersTheBacklog) {
  struct Case {
    int backlog;
    QString question;  // empty: the sheet closes
  } cases[] = {{0, ""},
               {1, "Upload the 1 photo already in your library now?"},
               {1234, "Upload the 1,234 photos already in your library now?"}};
  for (const Case& c : cases) {
    startWith();
    // Listed under "my-nas", the id that the typed "  My NAS " turns into below.
    statusWithBacklog("my-nas", c.backlog);
    fake_.script("remote", "out added offsite backup 'my-nas' — verified a test upload to photos.\nexit 0\n");
    QPointer<RemoteAddSheet> sheet = remoteSheet(ctx());
    type(sheet, "nameField", "  My NAS ");
    find<QCheckBox>(sheet, "requiredField")->setChecked(false);
    click(sheet, "addButton");
    // Either outcome ends the wait, so a sheet that takes the wrong one fails in the checks that
    // follow and not by a timeout.
    ASSERT_TRUE(waitFor([&] { return closed(sheet) || sheet->findChild<QWidget*>("uploadQuestion"); }));
    const int call = lastCallNumber("remote");
    ASSERT_GE(call, 0);
    // Amazon S3 gets no "--endpoint", and the cleared "required" box becomes "--convenience". The
    // keys are absent here and expected on standard input instead.
    EXPECT_EQ(fake_.args(call), QStringList({"remote", "add", "--remote", "my-nas", "--bucket", "photos", "--region",
                                             "us-east-1", "--prefix", "quietframe", "--convenience"}));
    EXPECT_EQ(fake_.stdinOf(call), "AKID\ns3cret\n");
    int statusAfter = 0;
    // Counts the status calls made after the add, each comparison adding 0 or 1. A second one
    // would mean that the sheet asked for the backlog on its own.
    for (int i = call + 1; i < fake_.calls(); ++i) statusAfter += fake_.args(i).value(0) == "status";
    EXPECT_EQ(statusAfter, 1) << "the backlog comes from the model's own refresh";
    EXPECT_EQ(model_->lastResult(), QString("added offsite backup 'my-nas' — verified a test upload to photos."));
    EXPECT_FALSE(model_->lastResultIsError());
    if (c.question.isEmpty()) {
      EXPECT_TRUE(closed(sheet));
      continue;
    }
    EXPECT_EQ(text(sheet, "addedTitle"), "“my-nas” is added");
    EXPECT_EQ(text(sheet, "uploadQuestion"), c.question);
    EXPECT_EQ(find<QLineEdit>(sheet, "secretField")->text(), "") << "the secret is not kept after a success";
    // The upload is a "remote" command too, so the script of the add has to be replaced first.
    fake_.script("remote", "");
    click(sheet, "uploadNowButton");
    EXPECT_TRUE(closed(sheet));
    expectRan({"remote", "sync", "--remote", "my-nas", "--all"});
  }
}

// The problem line is built from the last line of output that is not blank. In the first row that
// is "not added: the service…", whose own opening is not repeated after "Not added: "; with no
// output the reason stays empty.
TEST_F(DestinationSheetsTest, RemoteAddRefusalsStayInTheSheet) {
  struct Case {
    QByteArray script;
    bool missingEngine;
    QString problem;
  } cases[] = {
      {"out testing…\nout not added: the service doesn't keep SHA-256 checksums\n\nexit 1\n", false,
       "Not added: the service doesn't keep SHA-256 checksums"},
      {"out give the access key ID and secret on standard input\nexit 2\n", false,
       "Not added: give the access key ID and secret on standard input"},
      {"exit 3\n", false, "Not added: "},
      {"", true, "Not added: the Quietframe engine didn't start"},
  };
  for (const Case& c : cases) {
    startWith();
    fake_.script("remote", c.script);
    // Points at a program that does not exist, for the last case. It is declared before the sheet
    // and outlives it, since the sheet is deleted at the end of each pass.
    EngineGateway missing(EngineSetup{{fake_.path("no-engine")}, {}});
    PageContext context = ctx();
    QPointer<RemoteAddSheet> sheet =
        remoteSheet(c.missingEngine ? PageContext{context.model, context.themes, context.defaults, missing} : context);
    click(sheet, "addButton");
    ASSERT_TRUE(waitFor([&] { return !sheet->working(); }));
    EXPECT_EQ(text(sheet, "problemLine"), c.problem);
    EXPECT_FALSE(closed(sheet));
    EXPECT_EQ(find<QLineEdit>(sheet, "secretField")->text(), "s3cret") << "kept for another try";
    EXPECT_TRUE(find<QPushButton>(sheet, "addButton")->isEnabled());
    // A refusal belongs to the sheet, where the user can correct the form; the model must not
    // report it as a result.
    EXPECT_FALSE(model_->lastResult());
    delete sheet.data();
  }
}

TEST_F(DestinationSheetsTest, RemoteValuesThatCannotBeSentNeverReachTheEngine) {
  startWith();
  QPointer<RemoteAddSheet> sheet = remoteSheet(ctx());
  find<QComboBox>(sheet, "serviceField")->setCurrentIndex(3);  // Cloudflare R2
  type(sheet, "accountField", "abc.evil.example/x");
  click(sheet, "addButton");
  // Read straight after the click, without waiting: the form is checked before any engine run
  // starts.
  EXPECT_EQ(text(sheet, "problemLine"), "Not added: a Cloudflare R2 account ID is 32 hexadecimal characters");
  EXPECT_EQ(callsOf("remote"), 0);
  delete sheet.data();
}

TEST_F(DestinationSheetsTest, ASuccessAfterTheSheetClosedStillReachesTheModel) {
  startWith();
  // The fake waits for the "go" file before it answers, which keeps the add running while the
  // sheet is closed.
  fake_.script("remote", ("wait " + fake_.path("go") + "\nout added offsite backup 'offsite'\nexit 0\n").toUtf8());
  QPointer<RemoteAddSheet> sheet = remoteSheet(ctx());
  click(sheet, "addButton");
  EXPECT_EQ(find<QPushButton>(sheet, "addButton")->text(), "Testing…");
  EXPECT_FALSE(find(sheet, "nameField")->isEnabled());
  click(sheet, "cancelButton");
  // Carries out the pending deletion now, so the sheet is gone before the engine reports success.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Creating the file lets the fake engine finish.
  writeFile(fake_.path("go"), "");
  EXPECT_TRUE(waitFor([&] { return model_->lastResult() == QString("added offsite backup 'offsite'"); }));
}

}  // namespace
}  // namespace qf::app::testing
