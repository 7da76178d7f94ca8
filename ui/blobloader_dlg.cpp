#include "ui/blobloader_dlg.h"

#include <optional>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include "engine/messages.h"
#include "scheduler/log_text.h"
#include "ui/app_icon.h"
#include "ui/browse.h"

namespace blobloader {

const char kHelpText[] =
    "set the path to import, then set the path to the sqlite3 database file  \r\n"
    "all files in the selected directory and \r\n"
    "all files in all sub-directory will be imported into the SQLite database";
const char kImportPathLabel[] = "Path to import.  *ex: C:\\ProjectGutenberg\\XmlRdl\\";
const char kDbPathLabel[] =
    "Path to sqlite3 database file.  *ex: C:\\ProjectGutenberg\\ImportDb.sqlite3";

namespace {

// The minimum client size of the dialog, in pixels.
const QSize kMinimumClientSize(400, 210);

// The wake-up event that the worker thread posts to the dialog; handling it
// pumps the session.
QEvent::Type PumpEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// A narrow text as the log pane shows it: "\r\n" becomes one line break.
QString ForDisplay(const std::string& text) {
  QString display = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
  display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return display;
}

std::string FieldText(const QLineEdit* field) { return field->text().toLocal8Bit().toStdString(); }

// Shows the wait cursor for the lifetime of the object.
class CWaitCursor {
 public:
  CWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

template <typename Widget>
Widget* ControlOf(QWidget* dialog, int id) {
  const ControlTemplate* control = FindControlTemplate(id);
  return control == nullptr ? nullptr
                            : dialog->findChild<Widget*>(QString::fromLatin1(control->name),
                                                         Qt::FindDirectChildrenOnly);
}

}  // namespace

CBlobloaderDlg::CBlobloaderDlg(QWidget* parent)
    : QDialog(parent),
      m_icon(AppIcon()),
      m_session(CImportSession::Slots{[this](const std::string& text) { AppendLog(text); },
                                      [this](int status) { OnStatus(status); },
                                      [this]() { OnPosted(); }}) {
  // A top-level window of its own, resizable, with minimise and maximise boxes.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromLatin1(kDialogCaption));
  setWindowIcon(m_icon);
  setSizeGripEnabled(false);
  const DialogBaseUnits units = BaseUnitsOf(font());
  resize(DialogUnitsToPixels(kDialogSizeDu, units));
  CreateControls(units);
  ConnectControls();
  InitDialog();
}

CBlobloaderDlg::~CBlobloaderDlg() { EndSession(); }

void CBlobloaderDlg::CreateControls(const DialogBaseUnits& units) {
  QWidget* previousTabStop = nullptr;
  for (std::size_t i = 0; i < kMainDialogControlCount; ++i) {
    const ControlTemplate& control = kMainDialogControls[i];
    QWidget* widget = CreateTemplateControl(control, units, this);
    if ((control.style & kStyleTabStop) != 0) {
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    }
  }
  m_editHelp = ControlOf<QPlainTextEdit>(this, IDC_EDIT_HELP);
  m_labelImportPath = ControlOf<QLabel>(this, IDC_LABEL_IMPORT_PATH);
  m_editImportPath = ControlOf<QLineEdit>(this, IDC_EDIT_IMPORT_PATH);
  m_btnBrowseImport = ControlOf<QPushButton>(this, IDC_BROWSE_IMPORT);
  m_labelDbPath = ControlOf<QLabel>(this, IDC_LABEL_DB_PATH);
  m_editDbPath = ControlOf<QLineEdit>(this, IDC_EDIT_DB_PATH);
  m_btnBrowseDb = ControlOf<QPushButton>(this, IDC_BROWSE_DB);
  m_editLog = ControlOf<QPlainTextEdit>(this, IDC_EDIT_LOG);
  m_btnGo = ControlOf<QPushButton>(this, IDC_GO);
  m_btnStop = ControlOf<QPushButton>(this, IDC_STOP);
}

void CBlobloaderDlg::ConnectControls() {
  connect(m_btnBrowseImport, &QPushButton::clicked, this,
          &CBlobloaderDlg::OnBnClickedBrowseImport);
  connect(m_btnBrowseDb, &QPushButton::clicked, this, &CBlobloaderDlg::OnBnClickedBrowseDb);
  connect(m_btnGo, &QPushButton::clicked, this, &CBlobloaderDlg::OnBnClickedGo);
  connect(m_btnStop, &QPushButton::clicked, this, &CBlobloaderDlg::OnBnClickedStop);
  // Enter in a path field closes the dialog, as a dialog's OK does.
  connect(m_editImportPath, &QLineEdit::returnPressed, this, &QDialog::accept);
  connect(m_editDbPath, &QLineEdit::returnPressed, this, &QDialog::accept);
}

void CBlobloaderDlg::InitDialog() {
  m_editHelp->setPlainText(ForDisplay(kHelpText));
  m_labelImportPath->setText(QString::fromLocal8Bit(kImportPathLabel));
  m_labelDbPath->setText(QString::fromLocal8Bit(kDbPathLabel));
  SetupLayout();
}

void CBlobloaderDlg::SetupLayout() {
  m_resizer.HookWindow(this);
  m_resizer.SetControlAnchor(IDC_EDIT_HELP, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_LABEL_IMPORT_PATH, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_EDIT_IMPORT_PATH, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_BROWSE_IMPORT, kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_LABEL_DB_PATH, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_EDIT_DB_PATH, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_BROWSE_DB, kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_EDIT_LOG,
                             kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom);
  m_resizer.SetControlAnchor(IDC_GO, kAnchorRight | kAnchorBottom);
  m_resizer.SetControlAnchor(IDC_STOP, kAnchorRight | kAnchorBottom);
  m_resizer.SetPanelMinimumSize("_root", kMinimumClientSize);
  m_resizer.ShowResizeGrip(true);
  m_resizer.LayoutNow();
}

void CBlobloaderDlg::OnBnClickedBrowseImport() {
  std::string result;
  if (BrowseForFolder(result)) m_editImportPath->setText(QString::fromLocal8Bit(result.c_str()));
}

void CBlobloaderDlg::OnBnClickedBrowseDb() {
  std::string result;
  if (BrowseForDatabaseFile(result)) m_editDbPath->setText(QString::fromLocal8Bit(result.c_str()));
}

void CBlobloaderDlg::OnBnClickedGo() {
  m_editLog->setPlainText(ForDisplay(messages::kStartText));
  const ImportPaths paths{FieldText(m_editImportPath), FieldText(m_editDbPath)};
  m_session.Go(paths);
}

void CBlobloaderDlg::OnBnClickedStop() {
  const CWaitCursor wait;
  m_session.Stop();
  AppendLog(messages::kCancelText);
}

void CBlobloaderDlg::AppendLog(const std::string& text) {
  if (!text.empty()) {
    // Insert at the end of the document: no rewrite of what is there.
    QTextCursor cursor(m_editLog->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(ForDisplay(text));
  }
  QScrollBar* bar = m_editLog->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void CBlobloaderDlg::OnStatus(int status) {
  const std::string line = StatusText(status);
  if (!line.empty()) AppendLog(line);
}

void CBlobloaderDlg::OnPosted() {
  // One wake-up event at a time is enough: its pump drains everything that is
  // queued by then, and a later event posts the next one.
  if (!m_pumpEventPending.exchange(true)) {
    QCoreApplication::postEvent(this, new QEvent(PumpEventType()));
  }
}

void CBlobloaderDlg::OnPumpEvent() {
  m_pumpEventPending.store(false);
  m_session.Pump();
}

bool CBlobloaderDlg::event(QEvent* event) {
  if (event->type() == PumpEventType()) {
    OnPumpEvent();
    return true;
  }
  return QDialog::event(event);
}

void CBlobloaderDlg::done(int r) {
  // The wait cursor shows while a running import is stopped and waited for.
  std::optional<CWaitCursor> wait;
  if (m_session.IsRunning()) wait.emplace();
  EndSession();
  wait.reset();
  QDialog::done(r);
}

void CBlobloaderDlg::EndSession() {
  m_session.Shutdown();
  m_session.ReleaseJob();
}

}  // namespace blobloader
