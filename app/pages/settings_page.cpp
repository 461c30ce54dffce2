/*
 * Lays out the Settings page as a stack of boxes, one for each group of settings. Every build
 * makes new widgets and reads their values from the model, its last engine status and the theme
 * manager, so the controls keep no settings of their own. A change goes back the same way: a
 * handler calls a model setter, edits the settings file through writeConfig() and asks for a
 * refresh, or stores a theme. Handlers capture what they need rather than the page, so they do not
 * depend on what a rebuild does to it.
 */
#include "app/pages/settings_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QJsonObject>

#include "app/core/version.h"
#include "app/pages/page_widgets.h"
#include "app/pages/records_boxes.h"
#include "app/pages/section_box.h"
#include "app/pages/symbols.h"
#include "app/pages/workspace.h"
#include "app/platform/taskbar_entry.h"

namespace qf::app {

// Only a stored "all" survives turning on. Anything else, a missing or non-string value included,
// reads as a string other than "all" and gives "known". Turning off replaces "all", so "all", then
// off, then on ends at "known".
QString autoImportValue(bool on, const QJsonValue& stored) {
  if (!on) return "off";
  return stored.toString() == "all" ? "all" : "known";
}

namespace {

// The box is made without a parent; the layout it is added to in build() gives it one.
SectionBox* box(PageContext ctx, const QString& title, int spacing) {
  auto* b = new SectionBox(ctx.themes, title, spacing);
  b->body()->setContentsMargins(6, 6, 6, 6);
  return b;
}

// The initial state is set before the handler is connected. The other way round, building a page
// with a switch that is on would run `changed` and write the setting again.
QCheckBox* toggle(const QString& text, const QString& name, bool on, std::function<void(bool)> changed) {
  auto* t = new QCheckBox(text);
  t->setObjectName(name);
  t->setChecked(on);
  // The checkbox is also the connection's context, so the handler goes when the checkbox does.
  QObject::connect(t, &QCheckBox::toggled, t, std::move(changed));
  return t;
}

}  // namespace

// The page is started from this constructor because a virtual call made while the base is being
// constructed would not reach this class's build().
SettingsPage::SettingsPage(PageContext context, QWidget* parent) : RebuildingPage(context, parent) { start(); }

void SettingsPage::build(QVBoxLayout* layout) {
  layout->setSpacing(18);
  layout->addWidget(pageHeader(theme(), "Settings"));
  // A change that could not be saved is told at the top, where the
  // switches are, not under the last box.
  if (ctx_.model.lastResultIsError() && ctx_.model.lastResult()) {
    // Only an error is shown; any other last result adds no line. The result is optional, hence
    // the check before it is dereferenced.
    layout->addWidget(textLabel(*ctx_.model.lastResult(), calloutFont(), plain::red(), true, "resultLine"));
  }
  // A braced list is evaluated from left to right, so this order is both the order in which the
  // boxes are made and their order on the page.
  for (QWidget* w : {appearance(), importing(), afterImport(), updates(), library(), application(), about()}) {
    layout->addWidget(w);
  }
}

// Works from the stored text, not from ThemeManager::kind(). With an unknown text such as "Noir",
// kind() falls back to darkroom, while here no segment is checked and the blurb is empty.
QWidget* SettingsPage::appearance() {
  Theme t = theme();
  auto* b = box(ctx_, "Appearance", 10);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  // A button group is exclusive by default, so checking one segment unchecks the others. The box
  // owns it.
  auto* group = new QButtonGroup(b);
  QString stored = ctx_.themes.storedRaw();
  for (const auto& k : allThemeKinds()) {
    auto* segment = segmentButton(t, k.label, "theme:" + k.raw, k.raw == stored);
    group->addButton(segment);
    ThemeManager* themes = &ctx_.themes;
    QString raw = k.raw;
    // Storing the theme emits changed(), which can rebuild this page during the click. The handler
    // therefore holds its own copy of the raw name and a pointer to the manager, and touches no
    // widget.
    QObject::connect(segment, &QPushButton::clicked, themes, [themes, raw] { themes->setStoredRaw(raw); });
    row->addWidget(segment);
  }
  row->addStretch();
  b->body()->addLayout(row);
  auto kind = themeKindFromRaw(stored);
  b->body()->addWidget(textLabel(kind ? info(*kind).blurb : QString(), captionFont(), secondary(t), true, "themeBlurb"));
  return b;
}

QWidget* SettingsPage::importing() {
  Theme t = theme();
  Model* m = &ctx_.model;
  auto* b = box(ctx_, "Importing", 10);
  const auto& status = m->status();
  // Without a status the switch shows on. With one, only "off" turns it off, so "known" and "all"
  // look the same here.
  bool cardsOn = !status || status->auto_import != "off";
  b->body()->addWidget(toggle("Import approved cards automatically when inserted", "autoImportToggle", cardsOn,
                              [m](bool on) {
                                // The old value is taken from the settings being edited, not from
                                // the status, so an "all" in the file is kept even if the status
                                // is behind.
                                m->writeConfig([on](QJsonObject& s) { s["auto_import"] = autoImportValue(on, s["auto_import"]); });
                                // The switch is drawn from the engine's status, so the status has
                                // to be fetched again after the file changes.
                                m->refresh();
                              }));
  b->body()->addWidget(toggle("Import automatically when an approved camera connects", "autoCameraImportToggle",
                              m->autoCameraImport(), [m](bool on) { m->setAutoCameraImport(on); }));
  // Only what holds now: without a working mount agent nothing imports a
  // card while the application is closed.
  const std::optional<bool> agent = m->mountAgentWorks();
  // Three cases: while it is not known whether the agent works, the text promises nothing about a
  // closed application; after that it says which of the two holds.
  const QString when = !agent ? QStringLiteral("Approved cards import on insert.")
                       : *agent
                           ? QStringLiteral("Approved cards import on insert, even with the app closed.")
                           : QStringLiteral("Approved cards import on insert while Quietframe is open (the mount "
                                            "agent that imports them while it is closed isn't working).");
  b->body()->addWidget(textLabel(when + " Approve devices in Devices; turn these off to pause automatic imports "
                                        "(importing from Devices still works).",
                                 captionFont(), secondary(t), true, "autoImportCaption"));
  return b;
}

// Builds the three switches from a table, then adds a warning that depends on two of them and on
// the number of required copies.
QWidget* SettingsPage::afterImport() {
  Theme t = theme();
  Model* m = &ctx_.model;
  auto* b = box(ctx_, "After import", 12);
  struct Row {
    QString text, name, caption;
    bool on;
    // The model setter that the row's switch calls, kept as a member pointer so that one loop can
    // serve all rows.
    void (Model::*set)(bool);
  };
  const Row rows[] = {
      {"Eject the card once it is safe to format", "ejectToggle",
       "Cards that are not fully protected are never auto-ejected.", m->ejectAfterImport(), &Model::setEjectAfterImport},
      {"Delete photos from the camera once they are safely copied", "deleteFromCameraToggle",
       "Only files Quietframe downloaded, verified, and confirmed protected are deleted — never if anything failed, "
       "and never from a photo library. Frees the camera as you shoot.",
       m->deleteFromCamera(), &Model::setDeleteFromCamera},
      {"Delete photos from the card once they are safely copied", "deleteFromCardToggle",
       "Same rule for SD cards: only the imported, verified, protected files are removed. (Formatting the card "
       "once it's safe to format is the faster all-at-once way.)",
       m->deleteFromCard(), &Model::setDeleteFromCard},
  };
  for (const Row& row : rows) {
    auto* group = new QVBoxLayout;
    group->setSpacing(4);
    // `rows` ends with this function while the handler lives on with its checkbox, so the setter
    // is copied out of the row.
    auto set = row.set;
    group->addWidget(toggle(row.text, row.name, row.on, [m, set](bool on) { (m->*set)(on); }));
    group->addWidget(textLabel(row.caption, captionFont(), secondary(t), true));
    b->body()->addLayout(group);
  }
  // Needs both a policy of exactly one copy and at least one delete switch on. With two copies
  // required, or with both switches off, no warning is added.
  if (m->requiredCopies() == 1 && (m->deleteFromCard() || m->deleteFromCamera())) {
    auto* warning = new QHBoxLayout;
    warning->addWidget(symbolLabel(sym("exclamationmark.triangle"), plain::orange(), 14), 0, Qt::AlignTop);
    warning->addWidget(textLabel("Your protection policy is one copy, so these deletions leave each photo with a "
                                 "single copy. If that copy is lost, so is the photo.",
                                 captionFont(), plain::orange(), true, "oneCopyWarning"),
                       1);
    b->body()->addLayout(warning);
  }
  return b;
}

QWidget* SettingsPage::updates() {
  auto* b = box(ctx_, "Updates", 2);
  b->body()->addWidget(textLabel(updatesMessage(), captionFont(), secondary(theme()), true, "updatesVersion"));
  return b;
}

QWidget* SettingsPage::library() {
  Model* m = &ctx_.model;
  auto* b = box(ctx_, "Library", 6);
  auto* row = new QHBoxLayout;
  row->addWidget(textLabel("Keep deleted photos for", bodyFont(), theme().onCanvas));
  auto* picker = new QComboBox;
  picker->setObjectName("trashDaysPicker");
  for (int days : {7, 30, 90}) picker->addItem(QString("%1 days").arg(days), days);
  const auto& status = m->status();
  // 30 days is shown until the status carries a value of its own.
  qint64 days = 30;
  if (status && status->library_marks && status->library_marks->trash_days) days = *status->library_marks->trash_days;
  // A number of days that is not on offer, such as 14, makes findData() return -1, which leaves
  // the picker blank instead of showing a wrong choice.
  picker->setCurrentIndex(picker->findData(int(days)));
  // activated is sent for a choice made by the user, not for setCurrentIndex(), so filling the
  // picker writes nothing.
  QObject::connect(picker, &QComboBox::activated, picker, [m, picker](int index) {
    int chosen = picker->itemData(index).toInt();
    // Stored as a JSON number. The refresh after it is needed because the picker reads its value
    // from the status.
    m->writeConfig([chosen](QJsonObject& s) { s["trash_days"] = chosen; });
    m->refresh();
  });
  row->addWidget(picker);
  row->addStretch();
  b->body()->addLayout(row);
  b->body()->addWidget(textLabel(
      "Deleted photos wait in Recently Deleted with every copy intact for this long, then their copies go to the "
      "Trash. A shorter time applies to photos already waiting too.",
      captionFont(), secondary(theme()), true));
  b->body()->addSpacing(4);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  b->body()->addWidget(line);
  b->body()->addSpacing(4);
  b->body()->addWidget(recordsRow(ctx_, this));
  return b;
}

QWidget* SettingsPage::application() {
  Model* m = &ctx_.model;
  auto* b = box(ctx_, "Application", 10);
  b->body()->addWidget(toggle("Start at login", "startAtLoginToggle", m->startAtLogin(),
                              [m](bool on) { m->setStartAtLogin(on); }));
  auto* taskbar =
      toggle("Show in taskbar", "showInDockToggle", m->showInDock(), [m](bool on) { m->setShowInDock(on); });
  const bool honoured = TaskbarEntry::supported();
  // Where the desktop does not honour the setting, the switch still shows the stored value but
  // cannot be changed, and the caption gives the reason.
  taskbar->setEnabled(honoured);
  b->body()->addWidget(taskbar);
  const QString caption = honoured ? "Turned off, the window leaves the taskbar while Quietframe's icon is in the "
                                     "tray. Without a tray it always stays there."
                                   : "This desktop decides which windows its taskbar lists.";
  b->body()->addWidget(textLabel(caption, captionFont(), secondary(theme()), true, "taskbarCaption"));
  return b;
}

QWidget* SettingsPage::about() {
  auto* b = box(ctx_, "About", 6);
  auto* row = new QHBoxLayout;
  row->addWidget(
      textLabel(QString("Quietframe ") + kAppVersion, bodyFont(), theme().onCanvas, false, "versionLine"));
  row->addStretch();
  auto* open = button("Open Log", "openLogButton");
  QString log = ctx_.model.stateDir() + "/quietframe.log";
  QObject::connect(open, &QPushButton::clicked, open, [log] { workspace::openPath(log); });
  row->addWidget(open);
  b->body()->addLayout(row);
  const auto& status = ctx_.model.status();
  // The line appears only once a status names a camera backend.
  if (status && status->camera_backend) {
    b->body()->addWidget(
        textLabel("camera engine: " + *status->camera_backend, captionFont(), secondary(theme()), false, "cameraEngine"));
  }
  return b;
}

}  // namespace qf::app
