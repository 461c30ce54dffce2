// The sheet that adds an offsite backup (a bucket in an S3-compatible storage
// service). It runs the engine's "remote add" itself, which tests the bucket
// with a verified upload before anything is saved, shows a refusal inside the
// sheet, and after a success offers to upload the photos the library already
// holds. The keys reach the engine on standard input only.
//
// Main thread; each engine run happens on a worker thread and its result
// comes back through the model, so that a success still reaches the model's
// result line when the sheet was closed meanwhile.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>

#include <optional>

#include "app/pages/destinations/destinations_storage.h"
#include "app/pages/page_kit.h"

namespace qf::app {

class RemoteAddSheet : public QDialog {
 public:
  // Deletes itself when closed.
  explicit RemoteAddSheet(PageContext context, QWidget* parent = nullptr);

  // The form as typed.
  storage::RemoteForm form() const;
  bool working() const { return working_; }
  const std::optional<QString>& problem() const { return problem_; }

  // "Test & Add".
  void add();

 private:
  QWidget* formStep();
  QWidget* uploadStep();
  void showUploadStep(const QString& id, qint64 backlog);
  void refreshForm();
  void finishAdd(const EngineOutcome& outcome);

  PageContext ctx_;
  QStackedLayout* steps_;
  QWidget* formFields_ = nullptr;
  QFormLayout* fields_ = nullptr;
  QComboBox* service_ = nullptr;
  QLineEdit *name_, *bucket_, *account_, *endpoint_, *region_, *prefix_, *accessKey_, *secret_;
  QCheckBox* required_ = nullptr;
  QLabel* requiredCaption_ = nullptr;
  QLabel* problemLabel_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QLabel* addedTitle_ = nullptr;
  QLabel* addedQuestion_ = nullptr;
  QString addedId_;
  bool working_ = false;
  std::optional<QString> problem_;
};

}  // namespace qf::app
