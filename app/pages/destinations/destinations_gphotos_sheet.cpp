/*
 * Builds the dialog that gathers an OAuth client and hands it to the callback given by its
 * creator. The constructor picks one of two layouts: with a complete client it shows a short
 * explanation, otherwise it lists the console steps and creates two input fields. In the short
 * layout the field pointers stay null, and both the button's state and its click handler take that
 * null as the sign to use the client stored at construction. The sheet does no sign-in work
 * itself; it closes and then calls the callback.
 */
#include "app/pages/destinations/destinations_gphotos_sheet.h"

#include <QFrame>
#include <QUrl>

#include "app/pages/main_window.h"
#include "app/pages/workspace.h"

#ifndef QF_PRIVACY_URL
// A build may define this itself to point the link elsewhere. It has to be a string literal,
// because the click handler wraps it in QStringLiteral.
#define QF_PRIVACY_URL "https://quietframe.app/privacy"
#endif

namespace qf::app {

namespace {

constexpr const char* kConsoleCredentials = "https://console.cloud.google.com/apis/credentials";

// Strips whitespace at both ends but keeps it inside, so a pasted "my-secret\n" becomes
// "my-secret".
QString trimmed(const QString& text) { return text.trimmed(); }

}  // namespace

// No client is built in: a secret inside the program can be read by anyone
// who has the program, so every user connects with a client of their own.
GoogleCredentials GoogleCredentials::ofBuild() { return {}; }

GPhotosSetupSheet::GPhotosSetupSheet(PageContext context, SignIn signIn, GoogleCredentials credentials,
                                     QWidget* parent)
    : QDialog(parent),
      ctx_(context),
      signIn_(std::move(signIn)),
      presetId_(credentials.clientId),
      presetSecret_(credentials.clientSecret) {
  setObjectName("googlePhotosSheet");
  setAttribute(Qt::WA_DeleteOnClose);
  setPalette(themePalette(ctx_.themes.theme()));
  setWindowTitle("Connect Google Photos");
  setFixedWidth(440);
  fitHeightToContent(this);
  Theme t = ctx_.themes.theme();
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(14);
  QFont title = title3Font();
  title.setWeight(QFont::DemiBold);
  v->addWidget(textLabel("Connect Google Photos", title, t.onCanvas));
  // Both halves are needed for the short layout. A client with just an identifier still gets the
  // manual steps, with that identifier already in its field.
  if (credentials.complete()) {
    v->addWidget(textLabel("Quietframe will open your browser to sign in to Google and back up to your own Google "
                           "Photos library.",
                           calloutFont(), secondary(t), true, "simpleFlow"));
  } else {
    v->addWidget(textLabel("Quietframe uploads with your own (free) Google Cloud OAuth client, so nothing stands "
                           "between you and your library. One-time steps in the Google Cloud console:",
                           calloutFont(), secondary(t), true, "manualFlow"));
    auto* steps = new QVBoxLayout;
    steps->setSpacing(4);
    for (const char* step : {"1. Create a project (e.g. “Quietframe”)", "2. Enable the Photos Library API",
                             "3. OAuth consent screen → External → add yourself as a test user",
                             "4. Credentials → OAuth client ID → Desktop app"}) {
      steps->addWidget(textLabel(step, calloutFont(), t.onCanvas, true));
    }
    v->addLayout(steps);
    auto* console = button("Open Google Cloud Console…", "openConsoleButton");
    console->setFont(captionFont());
    // Qt makes push buttons in a dialog auto-default, so a focused one takes over the Enter key.
    // Turning it off here and on the other side buttons leaves Enter to the sign-in button.
    console->setAutoDefault(false);
    connect(console, &QPushButton::clicked, this, [] { workspace::open(QUrl(kConsoleCredentials)); });
    v->addWidget(console, 0, Qt::AlignLeft);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    v->addWidget(line);
    clientId_ = new QLineEdit(credentials.clientId);
    clientId_->setObjectName("clientIdField");
    clientId_->setPlaceholderText("Client ID");
    clientId_->setAccessibleName("Client ID");
    v->addWidget(clientId_);
    clientSecret_ = new QLineEdit(credentials.clientSecret);
    clientSecret_->setObjectName("clientSecretField");
    clientSecret_->setPlaceholderText("Client secret");
    clientSecret_->setAccessibleName("Client secret");
    clientSecret_->setEchoMode(QLineEdit::Password);
    v->addWidget(clientSecret_);
    v->addWidget(textLabel("Your browser will open for Google's consent page — expect an “unverified app” notice; it "
                           "is your own app, click through it.",
                           captionFont(), secondary(t), true));
    connect(clientId_, &QLineEdit::textChanged, this, &GPhotosSetupSheet::updateButton);
    connect(clientSecret_, &QLineEdit::textChanged, this, &GPhotosSetupSheet::updateButton);
  }
  v->addWidget(signInBlock());
  // An action can start or end while the sheet is open, so the button follows the model as well as
  // the fields.
  connect(&ctx_.model, &Model::busyChanged, this, &GPhotosSetupSheet::updateButton);
  // Has to come after signInBlock(), which creates the button that updateButton() dereferences.
  // The signals above report later changes only, so the first state is set by hand.
  updateButton();
}

// Builds the part both layouts share and sets signInButton_ on the way. The returned widget has no
// parent until the constructor adds it to its layout.
QWidget* GPhotosSetupSheet::signInBlock() {
  Theme t = ctx_.themes.theme();
  auto* block = new QWidget;
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(14);
  v->addWidget(textLabel("Quietframe only adds photos and sees only what it uploaded. Your Google data stays on this "
                         "computer and is never sent to Vorelin.",
                         captionFont(), secondary(t), true));
  auto* row = new QHBoxLayout;
  auto* privacy = button("Privacy Policy", "privacyLink");
  privacy->setFlat(true);
  privacy->setFont(captionFont());
  privacy->setAutoDefault(false);
  privacy->setCursor(Qt::PointingHandCursor);
  setTextColour(privacy, t.tint);
  connect(privacy, &QPushButton::clicked, this, [] { workspace::open(QUrl(QStringLiteral(QF_PRIVACY_URL))); });
  row->addWidget(privacy);
  row->addStretch();
  auto* cancel = button("Cancel", "cancelButton");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel);
  signInButton_ = button("Sign in with Google…", "signInButton");
  signInButton_->setDefault(true);
  connect(signInButton_, &QPushButton::clicked, this, [this] {
    // A null field means the short layout was built, so the stored client is used instead.
    const QString id = trimmed(clientId_ ? clientId_->text() : presetId_);
    const QString secret = trimmed(clientSecret_ ? clientSecret_->text() : presetSecret_);
    // accept() closes the sheet, and WA_DeleteOnClose then has it deleted. The callback and both
    // strings are therefore held in locals, so the call below needs nothing from the sheet.
    SignIn signIn = signIn_;
    accept();
    signIn(id, secret);
  });
  row->addWidget(signInButton_);
  v->addLayout(row);
  return block;
}

void GPhotosSetupSheet::updateButton() {
  const QString id = clientId_ ? clientId_->text() : presetId_;
  const QString secret = clientSecret_ ? clientSecret_->text() : presetSecret_;
  signInButton_->setEnabled(!id.isEmpty() && !secret.isEmpty() && !ctx_.model.busy());
}

}  // namespace qf::app
