// The sheet that connects Google Photos: it explains the sign-in and, when the
// build carries no OAuth client of its own, walks the user through creating
// one and asks for its identifier and secret. "Sign in with Google…" hands
// both, trimmed, to the model's sign-in and closes the sheet at once; the
// sign-in's outcome shows later in the page's result line. Main thread.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

#include "app/pages/page_kit.h"

namespace qf::app {

// An OAuth desktop client the sheet starts with; when both are set it only
// explains and offers the sign-in. The build carries none (ofBuild is empty).
struct GoogleCredentials {
  QString clientId;
  QString clientSecret;
  static GoogleCredentials ofBuild();
  bool complete() const { return !clientId.isEmpty() && !clientSecret.isEmpty(); }
};

class GPhotosSetupSheet : public QDialog {
 public:
  using SignIn = std::function<void(const QString& clientId, const QString& clientSecret)>;
  // Deletes itself when closed.
  GPhotosSetupSheet(PageContext context, SignIn signIn, GoogleCredentials credentials, QWidget* parent = nullptr);

 private:
  void updateButton();
  QWidget* signInBlock();

  PageContext ctx_;
  SignIn signIn_;
  QLineEdit* clientId_ = nullptr;
  QLineEdit* clientSecret_ = nullptr;
  QString presetId_, presetSecret_;
  QPushButton* signInButton_ = nullptr;
};

}  // namespace qf::app
