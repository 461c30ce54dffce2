/*
 * Runs the dialog for adding a remote as two pages of one stacked layout: the form, and after a
 * success an offer to upload the backlog. Every edit goes through refreshForm, which derives the
 * visible rows, texts and enabled state from the fields, working_ and problem_. add() checks the
 * form, starts the engine and returns at once; the callback hands the outcome to finishAdd, then
 * refreshes the model's status to learn the backlog. The sheet may be deleted at any point of that
 * wait, so the callbacks hold it weakly and rely on the model instead.
 */
#include "app/pages/destinations/destinations_remote_sheet.h"

#include <QLocale>
#include <QPointer>

#include "app/core/formatters.h"
#include "app/core/status.h"
#include "app/pages/main_window.h"
#include "app/pages/symbols.h"

namespace qf::app {

using namespace storage;

namespace {

// The last line of `output` that is not empty.
QString lastLine(const QString& output) {
  // Skipping empty parts matters for output that ends in a newline: "a\nb\n" gives "b", where a
  // plain split would end in an empty string.
  const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
  return lines.isEmpty() ? QString() : lines.last();
}

// The backlog of remote `id` in the model's status; 0 when it cannot be told.
qint64 backlogOf(const std::optional<Status>& status, const QString& id) {
  if (!status || !status->remotes) return 0;
  for (const RemoteStatus& remote : *status->remotes) {
    if (remote.id == id) return remote.backlog.value_or(0);
  }
  return 0;
}

// The edit is created without a parent; adding it to the form layout gives it one.
QLineEdit* field(const QString& name, const QString& text = {}, const QString& placeholder = {}) {
  auto* edit = new QLineEdit(text);
  edit->setObjectName(name);
  edit->setPlaceholderText(placeholder);
  return edit;
}

}  // namespace

RemoteAddSheet::RemoteAddSheet(PageContext context, QWidget* parent) : QDialog(parent), ctx_(context) {
  setObjectName("remoteAddSheet");
  // Closing destroys the object, which is why add() reaches the sheet through a QPointer in its
  // callbacks.
  setAttribute(Qt::WA_DeleteOnClose);
  setPalette(themePalette(ctx_.themes.theme()));
  setWindowTitle("Add offsite backup");
  setFixedWidth(460);
  fitHeightToContent(this);
  steps_ = new QStackedLayout(this);
  steps_->addWidget(formStep());
  // Needs the widgets that formStep() creates, so it comes last. It fills the captions and hides
  // the spinner and the rows that don't apply.
  refreshForm();
}

QWidget* RemoteAddSheet::formStep() {
  Theme t = ctx_.themes.theme();
  // A default-constructed form supplies the starting name, folder and required flag, so those
  // defaults are kept in one place.
  const RemoteForm initial;
  auto* step = new QWidget;
  auto* v = new QVBoxLayout(step);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(12);
  QFont title = title3Font();
  title.setWeight(QFont::DemiBold);
  v->addWidget(textLabel("Add offsite backup", title, t.onCanvas));
  v->addWidget(textLabel("Quietframe uploads each photo with its SHA-256 and counts it only once the storage service "
                         "confirms the same checksum. It tests that first, before saving anything.",
                         captionFont(), secondary(t), true));

  // The fields sit in a widget of their own so that refreshForm can disable them together during a
  // test while Cancel, outside it, stays usable.
  formFields_ = new QWidget;
  fields_ = new QFormLayout(formFields_);
  fields_->setContentsMargins(0, 0, 0, 0);
  service_ = new QComboBox;
  service_->setObjectName("serviceField");
  // Items are added in the order of allServices(), and form() uses the combo's index to look the
  // service up there again. The two orders must stay the same.
  for (const ServiceInfo& s : allServices()) service_->addItem(s.label, s.raw);
  name_ = field("nameField", initial.name);
  bucket_ = field("bucketField");
  account_ = field("accountField");
  endpoint_ = field("endpointField", {}, "https://nas.local:9000");
  region_ = field("regionField");
  prefix_ = field("prefixField", initial.prefix, "(the bucket's top level)");
  accessKey_ = field("accessKeyField");
  secret_ = field("secretField");
  secret_->setEchoMode(QLineEdit::Password);
  required_ = new QCheckBox("Required for “Safe to format”");
  required_->setObjectName("requiredField");
  required_->setChecked(initial.required);
  fields_->addRow("Service", service_);
  fields_->addRow("Name in Quietframe", name_);
  fields_->addRow("Bucket", bucket_);
  fields_->addRow("Account ID", account_);
  fields_->addRow("Endpoint URL", endpoint_);
  fields_->addRow("Region", region_);
  fields_->addRow("Folder in the bucket", prefix_);
  fields_->addRow("Access key ID", accessKey_);
  fields_->addRow("Secret access key", secret_);
  fields_->addRow(required_);
  v->addWidget(formFields_);

  requiredCaption_ = textLabel({}, captionFont(), secondary(t), true, "requiredCaption");
  v->addWidget(requiredCaption_);
  problemLabel_ = textLabel({}, calloutFont(), plain::red(), true, "problemLine");
  v->addWidget(problemLabel_);

  auto* row = new QHBoxLayout;
  spinner_ = new QProgressBar;
  // An empty range makes the bar a busy indicator without a percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(40, 6);
  row->addWidget(spinner_);
  row->addStretch();
  auto* cancel = button("Cancel", "cancelButton");
  // Otherwise Cancel would become the default button while it has the focus, and Enter would press
  // it.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel);
  // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
  addButton_ = button("Test && Add", "addButton");
  addButton_->setDefault(true);
  connect(addButton_, &QPushButton::clicked, this, &RemoteAddSheet::add);
  row->addWidget(addButton_);
  v->addLayout(row);

  // Connected only after all widgets exist and hold their first values. Adding the first item to
  // the combo already changes its index, and refreshForm would then read fields that are not
  // created yet.
  connect(service_, &QComboBox::currentIndexChanged, this, &RemoteAddSheet::refreshForm);
  connect(required_, &QCheckBox::toggled, this, &RemoteAddSheet::refreshForm);
  for (QLineEdit* e : {name_, bucket_, account_, endpoint_, region_, prefix_, accessKey_, secret_}) {
    connect(e, &QLineEdit::textChanged, this, &RemoteAddSheet::refreshForm);
  }
  return step;
}

// Takes the text as typed, including that of hidden rows: an account ID entered for one service is
// still in the result after switching to another.
RemoteForm RemoteAddSheet::form() const {
  RemoteForm f;
  // The index is -1 when nothing is selected; max turns that into the first service.
  f.service = allServices()[std::max(0, service_->currentIndex())].service;
  f.name = name_->text();
  f.bucket = bucket_->text();
  f.region = region_->text();
  f.prefix = prefix_->text();
  f.account = account_->text();
  f.endpoint = endpoint_->text();
  f.accessKey = accessKey_->text();
  f.secret = secret_->text();
  f.required = required_->isChecked();
  return f;
}

// Must be called after each change to working_ or problem_, since nothing else brings those two to
// the screen.
void RemoteAddSheet::refreshForm() {
  const RemoteForm f = form();
  fields_->setRowVisible(account_, f.service == Service::r2);
  fields_->setRowVisible(endpoint_, f.service == Service::other);
  fields_->setRowVisible(region_, f.service != Service::r2);
  region_->setPlaceholderText(info(f.service).defaultRegion);
  requiredCaption_->setText(f.required ? "A photo counts as protected only once it's verified here. Cards wait for "
                                         "the upload before they're called safe."
                                       : "Copies go here when the service can be reached, but it never holds back a "
                                         "verdict.");
  // Typing does not clear the message; it stays until the next add() replaces problem_.
  problemLabel_->setVisible(problem_.has_value());
  problemLabel_->setText(problem_ ? "Not added: " + *problem_ : QString());
  formFields_->setEnabled(!working_);
  spinner_->setVisible(working_);
  addButton_->setText(working_ ? "Testing…" : "Test && Add");
  addButton_->setEnabled(ready(f) && !working_);
}

void RemoteAddSheet::add() {
  // Checked here as well as through the disabled button, because add() is public and can be called
  // without a click.
  if (working_) return;
  const RemoteForm f = form();
  if (!ready(f)) return;
  // The assignment also clears the problem of the previous attempt when the form has none.
  problem_ = formProblem(f);
  if (problem_) {
    refreshForm();
    return;
  }
  // Worked out before the run, so that the callbacks can find the remote in the status without
  // reading the form again.
  const QString id = remoteId(f);
  working_ = true;
  refreshForm();
  QPointer<RemoteAddSheet> self(this);
  // Fetched now because ctx_ belongs to the sheet and is gone if the sheet closes during the run.
  Model* model = &ctx_.model;
  // An action, but one with the query deadline: the sheet offers no way to
  // stop a test of the service that hangs.
  const EngineCall call{.kind = EngineCallKind::action,
                        .args = addArguments(f),
                        .input = keysInput(f),
                        .deadlineMs = ctx_.engine.deadlines().queryMs};
  ctx_.engine.start(call, model, [self, model, id](const EngineOutcome& outcome) {
    const bool added = outcome.run && outcome.run->status == 0;
    // Comes before the early return, so that a failed run also ends the working state and shows
    // its problem.
    if (self) self->finishAdd(outcome);
    if (!added) return;
    // Reaches the model even when the sheet was closed meanwhile; the sheet
    // asks after the remote's backlog in the status this refresh brings.
    model->setLastResult(lastLine(outcome.run->output), false);
    model->refreshThen(model, [self, model, id] {
      // Tested a second time because the sheet can also be closed while the status refresh is
      // under way.
      if (!self) return;
      const qint64 backlog = backlogOf(model->status(), id);
      // A backlog of 0, which also stands for an unknown one, closes the sheet without a question;
      // 42 leads to the upload page.
      if (backlog < 1) {
        self->accept();
      } else {
        self->showUploadStep(id, backlog);
      }
    });
  });
}

// Sorts the outcome into no run at all, a run with a nonzero status, and success. problem_ is set
// only in the first two, as add() has already emptied it.
void RemoteAddSheet::finishAdd(const EngineOutcome& outcome) {
  working_ = false;
  const std::optional<EngineRun>& run = outcome.run;
  if (!run) {
    problem_ = outcome.timedOut ? outcome.error : QStringLiteral("the Quietframe engine didn't start");
  } else if (run->status != 0) {
    QString line = lastLine(run->output);
    // refreshForm puts its own "Not added: " in front, so the engine's 11-character prefix is cut:
    // "not added: no such bucket" is shown as "Not added: no such bucket".
    if (line.startsWith("not added: ")) line = line.mid(11);
    problem_ = line;
  } else {
    // The sheet can stay open for the refresh and the upload page, so the secret is not left in
    // the field for that time.
    secret_->clear();
  }
  refreshForm();
}

void RemoteAddSheet::showUploadStep(const QString& id, qint64 backlog) {
  // Has to come first: uploadStep() creates the two labels that are filled below.
  steps_->addWidget(uploadStep());
  addedId_ = id;
  addedTitle_->setText("“" + id + "” is added");
  addedQuestion_->setText("Upload the " + counted(backlog, "photo", "photos") +
                          " already in your library now?");
  // The form is page 0 and the page just added is 1, which holds as long as this runs once per
  // sheet.
  steps_->setCurrentIndex(1);
}

QWidget* RemoteAddSheet::uploadStep() {
  Theme t = ctx_.themes.theme();
  auto* step = new QWidget;
  step->setObjectName("uploadStep");
  auto* v = new QVBoxLayout(step);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(12);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  titleRow->addWidget(symbolLabel(sym("checkmark.circle.fill"), plain::green(), 18));
  QFont title = title3Font();
  title.setWeight(QFont::DemiBold);
  addedTitle_ = textLabel({}, title, plain::green(), false, "addedTitle");
  titleRow->addWidget(addedTitle_, 1);
  v->addLayout(titleRow);
  addedQuestion_ = textLabel({}, calloutFont(), t.onCanvas, true, "uploadQuestion");
  v->addWidget(addedQuestion_);
  v->addWidget(textLabel("Photos you import from now on go up on their own. Each existing one is read back and "
                         "checked too. Storage and transfer may cost money with your provider. Later, it's in the ⋯ "
                         "menu on this destination: Upload Entire Library.",
                         captionFont(), secondary(t), true));
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* later = button("Later", "laterButton");
  later->setAutoDefault(false);
  // Only closes the sheet. The remote has been added by then and stays.
  connect(later, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(later);
  auto* now = button("Upload Now", "uploadNowButton");
  now->setDefault(true);
  connect(now, &QPushButton::clicked, this, [this] {
    // Started before accept(), which ends the sheet; the action belongs to the model and does not
    // need the sheet afterwards.
    ctx_.model.runAction(ModelAction::sync, {"remote", "sync", "--remote", addedId_, "--all"});
    accept();
  });
  row->addWidget(now);
  v->addLayout(row);
  return step;
}

}  // namespace qf::app
