/*
 * Lets a user browse the rows of one database, filter, sort and preview them, and extract rows or
 * compare them with a folder. The table, the totals and the preview read on the GUI thread through
 * the model's connection, while RunOperation gives an extract or a check to m_worker with a
 * connection of its own. m_tick polls the progress meanwhile, and FinishOperation shows the
 * collected lines and the summary from a shared Outcome. Busy() holds back the filter, the buttons
 * and the open action during that time. UpdateControls sets what is enabled, so it has to run
 * after a change of rows, selection or busy state.
 */
#include "ui/contents_window.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "engine/archive/extract.h"
#include "engine/archive/verify.h"
#include "frontend/number_text.h"
#include "ui/contents_preview.h"
#include "ui/window_geometry.h"

namespace blobloader {
namespace {

constexpr int kTickMs = 200;
// Counted from the last keystroke, since each edit starts the timer again; a filter makes the
// model build its whole index anew, which is too much work for every letter typed.
constexpr int kFilterDelayMs = 250;
// The bar's range while the size of the work is known.
constexpr int kBarMax = 1000;
// The size the window opens at when it has none remembered.
const QSize kDefaultSize(820, 560);
// The hex dump's font is made no smaller than this to fit the pane.
constexpr int kLeastHexPoints = 6;
// Used both to restore and to save, so the two must keep the same key; another key forgets the
// remembered size.
const char kGeometryKey[] = "contents/geometry";

QString BytesText(std::uint64_t bytes) {
  return QString::fromStdString(FormatBytes(static_cast<double>(bytes)));
}

QString CountText(std::int64_t count) { return QString::fromStdString(FormatCount(count)); }

// Returns the widget so that creating and naming fit in one expression. The accessible name also
// serves as the button's name in the messages of WhyDisabled.
template <typename Widget>
Widget* Named(Widget* widget, const char* name, const QString& accessibleName) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setAccessibleName(accessibleName);
  return widget;
}

// Shows the sizes in the table as counts are shown everywhere else.
class CCountDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Changes only the text drawn. The model's value stays a number, so sorting is not affected by
  // how the count is written; a value of another type takes the standard path.
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    if (value.typeId() == QMetaType::LongLong) return CountText(value.toLongLong());
    return QStyledItemDelegate::displayText(value, locale);
  }
};

// The rows' view: Ctrl+Home and Ctrl+End go to the first and last row and
// select it, as the plain arrows do (a view selecting several rows keeps the
// selection on Ctrl and a key, which here would leave "Extract selected" on a
// row far out of sight).
class CRowsView : public QTableView {
 public:
  using QTableView::QTableView;

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override {
    if (event != nullptr && event->type() == QEvent::KeyPress) {
      const QKeyEvent* key = static_cast<const QKeyEvent*>(event);
      // Compares the whole modifier set, not just the Ctrl bit: Ctrl+Shift+End goes to the base
      // class and still extends the selection.
      if (key->modifiers() == Qt::ControlModifier &&
          (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)) {
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
      }
    }
    return QTableView::selectionCommand(index, event);
  }
};

}  // namespace

// The order matters: CreateTable needs m_model, ConnectSignals needs the widgets and the table's
// selection model, and UpdateControls touches the buttons and the filter, so it comes last.
CContentsWindow::CContentsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(tr("Contents"));
  m_model = new ContentsModel(this);

  QSplitter* split = new QSplitter(Qt::Horizontal);
  split->addWidget(CreateTable());
  split->addWidget(CreatePreview());
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  m_messages = Named(new QListWidget, "messages", tr("Messages and differences"));
  QSplitter* vertical = new QSplitter(Qt::Vertical);
  vertical->addWidget(split);
  vertical->addWidget(m_messages);
  vertical->setStretchFactor(0, 4);
  vertical->setStretchFactor(1, 1);

  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->addLayout(CreateFilterRow());
  layout->addWidget(vertical, 1);
  layout->addLayout(CreateButtonRow());
  layout->addLayout(CreateProgressRow());

  CreateActions();
  ConnectSignals();
  PlaceOnScreen();
  UpdateControls();
}

QLayout* CContentsWindow::CreateFilterRow() {
  m_filter = Named(new QLineEdit, "filter", tr("Filter"));
  m_filter->setPlaceholderText(tr("Filter: part of a name, or a pattern such as *.txt"));
  m_filter->setClearButtonEnabled(true);
  m_totals = Named(new QLabel, "totals", tr("Row count and total size"));
  m_totals->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  QLabel* filterLabel = new QLabel(tr("&Filter:"));
  filterLabel->setBuddy(m_filter);
  QHBoxLayout* row = new QHBoxLayout;
  row->addWidget(filterLabel);
  row->addWidget(m_filter, 1);
  row->addWidget(m_totals);
  return row;
}

QWidget* CContentsWindow::CreateTable() {
  m_table = Named(new CRowsView, "rows", tr("Rows"));
  // Setting the model gives the view its selection model, to which ConnectSignals connects.
  // Setting a model again later would replace that selection model and leave the connections on
  // the old one.
  m_table->setModel(m_model);
  // No sort column at first: the rows come in the import's order.
  m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Turning sorting on sorts at once by the header's current indicator, so the indicator must
  // already be at -1 or the import's order would be lost at the start.
  m_table->setSortingEnabled(true);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Tab leaves the table for the next widget instead of walking through the cells.
  m_table->setTabKeyNavigation(false);
  m_table->setItemDelegateForColumn(ContentsModel::kSizeColumn, new CCountDelegate(m_table));
  // Rows of one fixed height: a million of them are laid out at once.
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
  m_table->horizontalHeader()->setSectionResizeMode(ContentsModel::kNameColumn,
                                                    QHeaderView::Stretch);
  m_table->horizontalHeader()->setSectionResizeMode(ContentsModel::kSizeColumn,
                                                    QHeaderView::ResizeToContents);
  return m_table;
}

QWidget* CContentsWindow::CreatePreview() {
  m_previewText = Named(new QPlainTextEdit, "previewText", tr("Preview"));
  m_previewText->setReadOnly(true);
  m_previewText->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The viewports are watched: their size is the room, and they are resized
  // after their scroll area.
  m_previewText->viewport()->installEventFilter(this);
  m_previewImage = Named(new QLabel, "previewImage", tr("Picture preview"));
  m_previewImage->setAlignment(Qt::AlignCenter);
  m_previewImageArea = Named(new QScrollArea, "previewImageArea", tr("Picture preview"));
  m_previewImageArea->setWidget(m_previewImage);
  // The label fills the viewport, so a small picture is centred by its alignment; a picture larger
  // than the viewport keeps its own size and can be scrolled.
  m_previewImageArea->setWidgetResizable(true);
  m_previewImageArea->viewport()->installEventFilter(this);
  m_preview = Named(new QStackedWidget, "preview", tr("Preview"));
  m_preview->addWidget(m_previewText);
  m_preview->addWidget(m_previewImageArea);
  m_actualSize = Named(new QCheckBox(tr("Act&ual size")), "actualSize",
                       tr("Show the picture at its actual size"));
  m_actualSize->setVisible(false);
  QWidget* pane = new QWidget;
  QVBoxLayout* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_preview, 1);
  layout->addWidget(m_actualSize);
  return pane;
}

QLayout* CContentsWindow::CreateButtonRow() {
  m_btnExtractSelected =
      Named(new QPushButton(tr("Extract &selected...")), "extractSelected", tr("Extract selected"));
  m_btnExtractAll = Named(new QPushButton(tr("Extract &all...")), "extractAll", tr("Extract all"));
  m_btnCheck = Named(new QPushButton(tr("&Check against folder...")), "checkFolder",
                     tr("Check against folder"));
  m_btnStop = Named(new QPushButton(tr("S&top")), "stop", tr("Stop"));
  QHBoxLayout* row = new QHBoxLayout;
  row->addWidget(m_btnExtractSelected);
  row->addWidget(m_btnExtractAll);
  row->addWidget(m_btnCheck);
  row->addStretch(1);
  row->addWidget(m_btnStop);
  return row;
}

QLayout* CContentsWindow::CreateProgressRow() {
  m_progress = Named(new QProgressBar, "progress", tr("Progress"));
  m_progress->setRange(0, kBarMax);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_status = Named(new QLabel, "status", tr("Status"));
  m_status->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  QHBoxLayout* row = new QHBoxLayout;
  row->addWidget(m_progress, 1);
  row->addWidget(m_status, 2);
  return row;
}

void CContentsWindow::CreateActions() {
  // Keys of a window of its own: Escape stops what runs, or else closes it,
  // as a dialog's Escape does; Ctrl+W closes it (which stops what runs);
  // Ctrl+O opens another database here.
  const auto add = [this](const QKeySequence& key, const char* name, const QString& text) {
    QAction* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    // There is no menu to hold these actions, and a shortcut works only once its action belongs to
    // a widget.
    addAction(action);
    return action;
  };
  connect(add(QKeySequence(Qt::Key_Escape), "escapeAction", tr("Stop or close")),
          &QAction::triggered, this, &CContentsWindow::OnEscape);
  connect(add(QKeySequence::Close, "closeAction", tr("Close")), &QAction::triggered, this,
          &QWidget::close);
  connect(add(QKeySequence::Open, "openAction", tr("Open a database...")), &QAction::triggered,
          this, &CContentsWindow::OnOpenOther);
}

void CContentsWindow::ConnectSignals() {
  // Tab from the filter goes to the rows.
  QWidget::setTabOrder(m_filter, m_table);
  m_filterDelay.setSingleShot(true);
  m_filterDelay.setInterval(kFilterDelayMs);
  m_tick.setInterval(kTickMs);
  // textEdited comes from typing only, not from setText. The overload without arguments restarts a
  // running timer with the interval set above; Return skips the wait.
  connect(m_filter, &QLineEdit::textEdited, &m_filterDelay, qOverload<>(&QTimer::start));
  connect(m_filter, &QLineEdit::returnPressed, this, &CContentsWindow::OnFilterEdited);
  connect(&m_filterDelay, &QTimer::timeout, this, &CContentsWindow::OnFilterEdited);
  connect(m_model, &ContentsModel::TotalsChanged, this, &CContentsWindow::UpdateTotals);
  connect(m_model, &ContentsModel::IndexReady, this, &CContentsWindow::OnIndexReady);
  // A reset (a new filter) drops the selection without a selection signal.
  connect(m_model, &QAbstractItemModel::modelReset, this, &CContentsWindow::UpdateControls);
  // Fires when the row changes, not when the current cell moves between the two columns, so a
  // row's data is read once per visit.
  connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &CContentsWindow::OnCurrentRowChanged);
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CContentsWindow::UpdateControls);
  connect(m_btnExtractSelected, &QPushButton::clicked, this, &CContentsWindow::OnExtractSelected);
  connect(m_btnExtractAll, &QPushButton::clicked, this, &CContentsWindow::OnExtractAll);
  connect(m_btnCheck, &QPushButton::clicked, this, &CContentsWindow::OnCheckFolder);
  connect(m_btnStop, &QPushButton::clicked, this, &CContentsWindow::OnStop);
  connect(m_actualSize, &QCheckBox::toggled, this, &CContentsWindow::FitPreview);
  connect(&m_tick, &QTimer::timeout, this, &CContentsWindow::OnTick);
}

void CContentsWindow::PlaceOnScreen() {
  RestoreWindowGeometry(this, kGeometryKey, kDefaultSize);
}

// A window can be destroyed without having been closed, so closeEvent alone would not be enough to
// stop a running operation.
CContentsWindow::~CContentsWindow() { m_worker.Cancel(); }

// Old messages and the old preview go first, so that nothing of the previous database stays beside
// an error. After a ReadError the model is empty, the error stands in both the status and the
// list, and the controls are set for no rows. An open that succeeds can still carry a read error
// from its first chunk, which is why readError() goes into the status.
bool CContentsWindow::OpenDatabase(const QString& path) {
  m_messages->clear();
  ClearPreview(QString());
  try {
    m_model->Open(path.toStdString());
  } catch (const ReadError& error) {
    m_status->setText(QString::fromStdString(error.what()));
    m_messages->addItem(QString::fromStdString(error.what()));
    UpdateControls();
    return false;
  }
  setWindowTitle(tr("Contents of %1").arg(path));
  m_status->setText(m_model->readError());
  UpdateTotals();
  // Keyboard users start in the table, on the first row.
  m_table->setFocus();
  // Taking the focus can make the view choose a current cell without selecting it. Dropping that
  // cell sends OnIndexReady into the branch that selects the first row and shows its preview.
  m_table->setCurrentIndex(QModelIndex());
  OnIndexReady();
  return true;
}

// Puts a backslash before each character that is special in a shell pattern, and before the
// backslash itself, so the pattern stands for exactly this name: "a[1]*.txt" becomes
// "a\[1]\*.txt". A closing bracket needs none, as it means nothing without an open one.
std::string CContentsWindow::LiteralPattern(const std::string& shownName) {
  std::string pattern;
  pattern.reserve(shownName.size());
  for (const char c : shownName) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Names and lengths are copied out of the model here on the GUI thread, so the worker never
// touches the model. The sum of the lengths becomes the full length of the progress bar.
void CContentsWindow::ExtractSelectedTo(const QString& folder) {
  if (Busy()) return;
  std::vector<std::string> patterns;
  std::uint64_t bytes = 0;
  for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
    patterns.push_back(LiteralPattern(m_model->NameAt(index.row())));
    bytes += static_cast<std::uint64_t>(m_model->LengthAt(index.row()));
  }
  // Without this an empty selection would extract everything, because an empty pattern list stands
  // for the whole database, as ExtractAllTo uses it.
  if (patterns.empty()) return;
  StartExtract(folder, patterns, bytes);
}

void CContentsWindow::ExtractAllTo(const QString& folder) {
  if (Busy()) return;
  std::vector<std::string> patterns;
  const std::string filter = m_model->filterText().toStdString();
  if (!filter.empty()) {
    // A filter that is a pattern goes on unchanged, such as "*.txt". Plain text is a substring
    // filter, so it is made literal and put between stars: "notes" becomes "*notes*".
    patterns.push_back(NameFilter(filter).IsGlob() ? filter
                                                   : "*" + LiteralPattern(filter) + "*");
  }
  // A size of 0 means unknown and gives the busy indicator instead of a share; extracting need not
  // wait for the totals.
  StartExtract(folder, patterns, m_model->TotalsKnown() ? m_model->TotalBytes() : 0);
}

void CContentsWindow::StartExtract(const QString& folder, const std::vector<std::string>& patterns,
                                   std::uint64_t expectBytes) {
  ExtractOptions options;
  options.destination = folder.toStdString();
  options.patterns = patterns;
  // The options are captured by value because the operation runs on the worker, after this method
  // has returned.
  RunOperation(tr("Extracting"), expectBytes,
               [options](ArchiveDb& db, const Note& note, ReadProgress* progress,
                         const CancelToken& cancel) {
                 const ExtractReport report = ExtractRows(db, options, note, progress, cancel);
                 if (report.cancelled) {
                   return tr("Extract stopped: %1 files written")
                       .arg(CountText(static_cast<std::int64_t>(report.filesWritten)));
                 }
                 return tr("Extracted %1 files (%2), %3 skipped")
                     .arg(CountText(static_cast<std::int64_t>(report.filesWritten)))
                     .arg(BytesText(report.bytesWritten))
                     .arg(CountText(static_cast<std::int64_t>(report.skipped + report.lost)));
               });
}

void CContentsWindow::CheckAgainst(const QString& folder) {
  if (Busy()) return;
  const std::string source = folder.toStdString();
  // The check is given no filter and goes through the whole database, so the model's total fits
  // only when no filter is set. The total of a few filtered rows would fill the bar long before
  // the end.
  RunOperation(tr("Checking"),
               m_model->TotalsKnown() && m_model->filterText().isEmpty() ? m_model->TotalBytes()
                                                                         : 0,
               [source](ArchiveDb& db, const Note& note, ReadProgress* progress,
                        const CancelToken& cancel) {
                 const VerifyReport report = VerifyTree(db, source, note, progress, cancel);
                 return report.cancelled ? tr("Check stopped")
                                         : QString::fromStdString(report.Summary());
               });
}

void CContentsWindow::RunOperation(const QString& name, std::uint64_t expectBytes,
                                   const Operation& operation) {
  m_messages->clear();
  m_expectBytes = expectBytes;
  m_operation = name;
  // Held by both lambdas, so it lives until the later of them is gone. The work writes it and the
  // completion reads it without a lock, which relies on the completion running only after the work
  // has ended.
  auto outcome = std::make_shared<Outcome>();
  const std::string path = m_model->path();
  m_worker.Start(
      [outcome, path, operation](const CancelToken& cancel, ReadProgress* progress) {
        const Note note = [&](const std::string& line) { outcome->lines.push_back(line); };
        try {
          // The model's connection belongs to the GUI thread, so the work opens the same path
          // again for itself. The path was copied above for the same reason.
          ArchiveDb db(path);
          outcome->summary = operation(db, note, progress, cancel);
        } catch (const ReadError& error) {
          outcome->summary = QString::fromStdString(error.what());
          note(error.what());
        }
        // Read when the work is over, also after a ReadError. FinishOperation decides by it
        // whether the bar stays where it is or fills up.
        outcome->cancelled = cancel.IsCancelled();
      },
      [this, outcome]() { FinishOperation(*outcome); });
  m_progress->setRange(0, kBarMax);
  m_progress->setValue(0);
  m_tick.start();
  // Shows the first state at once instead of after kTickMs. It reads m_operation and
  // m_expectBytes, which therefore have to be set before it.
  OnTick();
  UpdateControls();
}

void CContentsWindow::FinishOperation(const Outcome& outcome) {
  // Stopped first, so that no later tick writes its running text over the summary.
  m_tick.stop();
  for (const std::string& line : outcome.lines) {
    m_messages->addItem(QString::fromStdString(line));
  }
  if (outcome.cancelled) {
    // The bar stays where the work stopped (empty when its size was unknown).
    OnTick();
    // A maximum of 0 is the moving indicator OnTick chose for an unknown size; left alone it would
    // keep moving although nothing runs.
    if (m_progress->maximum() == 0) m_progress->setRange(0, kBarMax);
  } else {
    m_progress->setRange(0, kBarMax);
    m_progress->setValue(kBarMax);
  }
  // Has to follow OnTick, which writes into the same label.
  m_status->setText(outcome.summary);
  UpdateControls();
}

void CContentsWindow::OnTick() {
  const ProgressSnapshot progress = m_worker.Progress();
  if (m_expectBytes > 0) {
    m_progress->setRange(0, kBarMax);
    // More bytes than expected may be reported, and the limit keeps the bar within its range. The
    // product comes before the division, or whole-number division would give 0 until the very end:
    // 3,000,000 of 12,000,000 bytes gives 250 of 1000. The product fits 64 bits up to about 18
    // petabytes.
    const std::uint64_t done = std::min(progress.bytes, m_expectBytes);
    m_progress->setValue(static_cast<int>(done * kBarMax / m_expectBytes));
  } else {
    m_progress->setRange(0, 0);  // busy indicator
  }
  m_status->setText(tr("%1: %2 files, %3")
                        .arg(m_operation)
                        .arg(CountText(progress.files))
                        .arg(BytesText(progress.bytes)));
}

// Returns an empty string when the dialog is cancelled; each caller tests for that and then does
// nothing.
QString CContentsWindow::AskFolder(const QString& caption) {
  return QFileDialog::getExistingDirectory(this, caption);
}

void CContentsWindow::OnExtractSelected() {
  const QString folder = AskFolder(tr("Extract the selected rows into"));
  if (!folder.isEmpty()) ExtractSelectedTo(folder);
}

void CContentsWindow::OnExtractAll() {
  const QString caption =
      m_model->filterText().isEmpty()
          ? tr("Extract all rows into")
          : (m_model->TotalsKnown()
                 ? tr("Extract the %1 rows shown into").arg(CountText(m_model->TotalRows()))
                 : tr("Extract the rows shown into"));
  const QString folder = AskFolder(caption);
  if (!folder.isEmpty()) ExtractAllTo(folder);
}

void CContentsWindow::OnCheckFolder() {
  const QString folder = AskFolder(tr("Check against the folder"));
  if (!folder.isEmpty()) CheckAgainst(folder);
}

// Ctrl+O has no button that could be disabled, so the busy state is tested here and the refusal is
// explained in the status.
void CContentsWindow::OnOpenOther() {
  if (Busy()) {
    m_status->setText(tr("Open: not while %1 (Escape stops it)").arg(m_operation.toLower()));
    return;
  }
  const QString path = QFileDialog::getOpenFileName(
      this, tr("Open a database"), QString::fromStdString(m_model->path()),
      tr("SQLite databases (*.sqlite3 *.sqlite *.db);;All files (*)"));
  if (!path.isEmpty()) OpenDatabase(path);
}

// Only asks for the stop. The window stays busy until the work notices it and FinishOperation
// runs.
void CContentsWindow::OnStop() { m_worker.Cancel(); }

void CContentsWindow::OnEscape() {
  if (Busy()) {
    OnStop();
  } else {
    close();
  }
}

// Reached from the delay timer and from Return. Stopping the timer keeps one edit from being
// handled twice, and unchanged text returns early so that the index is not built again for
// nothing.
void CContentsWindow::OnFilterEdited() {
  m_filterDelay.stop();
  if (m_model->filterText() == m_filter->text()) return;
  m_model->SetFilter(m_filter->text());
  UpdateTotals();
  // The new index is still being built, but the first chunk may already hold rows: this makes the
  // first of them current now, and the signal repeats the call when the index is complete.
  OnIndexReady();
}

void CContentsWindow::OnIndexReady() {
  // After an open, a filter or a sort: the current row stays in view, or
  // the first row becomes current; no row leaves no preview behind.
  const QModelIndex current = m_table->currentIndex();
  if (current.isValid()) {
    // A sort moves the rows while the current index stays with its own row, which may now be far
    // out of sight.
    m_table->scrollTo(current, QAbstractItemView::PositionAtCenter);
  } else if (m_model->rowCount() > 0) {
    // Through the selection model: the view's own calls read the keyboard's
    // modifiers (a held Ctrl would toggle the row off).
    m_table->selectionModel()->setCurrentIndex(
        m_model->index(0, ContentsModel::kNameColumn),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->scrollToTop();
  } else {
    // No rows before the index is complete may only mean that the first chunk held no match, so
    // the message waits until the model is sure.
    ClearPreview(m_model->filterText().isEmpty() || !m_model->IndexComplete()
                     ? QString()
                     : tr("No row matches the filter"));
  }
  UpdateControls();
}

void CContentsWindow::OnCurrentRowChanged() {
  const QModelIndex current = m_table->currentIndex();
  if (!current.isValid()) {
    ClearPreview(QString());
    return;
  }
  // Reads on the GUI thread through the model's connection. A failed read comes back as a kEmpty
  // preview whose text is the reason, so nothing has to be caught here.
  ShowPreview(PreviewOfRow(m_model->db(), m_model->RowIdAt(current.row())));
}

// The null image together with the kind kEmpty makes FitPreview leave the pane alone at the next
// resize; with the old kind it would write the previous row's dump back.
void CContentsWindow::ClearPreview(const QString& why) {
  m_image = QImage();
  m_previewImage->clear();
  m_actualSize->setVisible(false);
  m_previewText->setPlainText(why);
  m_previewText->setProperty("previewKind", static_cast<int>(RowPreview::kEmpty));
  m_preview->setCurrentWidget(m_previewText);
}

void CContentsWindow::ShowPreview(const RowPreview& preview) {
  if (preview.kind == RowPreview::kImage) {
    // The picture is kept at full size, so each FitPreview scales from the original and not from
    // an already reduced copy.
    m_image = preview.image;
    m_actualSize->setVisible(true);
    m_preview->setCurrentWidget(m_previewImageArea);
    FitPreview();
    return;
  }
  m_image = QImage();
  m_previewImage->clear();
  m_actualSize->setVisible(false);
  const bool hex = preview.kind == RowPreview::kHex;
  QFont font = m_previewText->font();
  font.setStyleHint(hex ? QFont::Monospace : QFont::AnyStyle);
  font.setFamily(hex ? QStringLiteral("monospace") : QString());
  // Starts from the window's font size again, since FitPreview may have made the font smaller for
  // an earlier dump.
  font.setPointSizeF(QWidget::font().pointSizeF());
  m_previewText->setFont(font);
  // Text wraps at the pane's width; the dump keeps its lines.
  m_previewText->setLineWrapMode(hex ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
  m_previewText->setPlainText(preview.text);
  m_previewText->setProperty("previewKind", static_cast<int>(preview.kind));
  // Matches preview.text, which HexDump made at its default width. FitPreview compares against
  // this value, so it and m_hexBytes must be set before the call below.
  m_previewText->setProperty("hexPerLine", 16);
  m_hexBytes = preview.bytes;
  m_preview->setCurrentWidget(m_previewText);
  FitPreview();
}

void CContentsWindow::FitPreview() {
  if (!m_image.isNull()) {
    const QSize room = m_previewImageArea->viewport()->size();
    const bool actual = m_actualSize->isChecked() || (m_image.width() <= room.width() &&
                                                      m_image.height() <= room.height());
    // A picture is reduced to fit but never enlarged: 1600 by 1200 in a viewport of 400 by 400
    // becomes 400 by 300. The least size of 1 by 1 avoids scaling to an empty size while the
    // viewport has none.
    m_previewImage->setPixmap(QPixmap::fromImage(
        actual ? m_image
               : m_image.scaled(room.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio,
                                Qt::SmoothTransformation)));
    return;
  }
  if (m_previewText->property("previewKind").toInt() != RowPreview::kHex) return;
  // The widest dump whose lines fit the pane: 16 bytes a line, else 8, else
  // 4 with the font made smaller (to a least size) rather than bytes going
  // out of sight.
  const int room = m_previewText->viewport()->width() -
                   2 * static_cast<int>(m_previewText->document()->documentMargin()) - 4;
  QFont font = m_previewText->font();
  // Begins at the window's size and not at the present one, so the dump grows back when the pane
  // gets wider. A font set in pixels reports -1 points, and then nothing is fitted.
  double points = QWidget::font().pointSizeF();
  if (points <= 0) return;
  font.setPointSizeF(points);
  // Measures a sample line of the dump in the font as it is at the time of the call, since font is
  // captured by reference. A line has 12 + 4 * perLine characters: 76 for 16 bytes, 44 for 8 and
  // 28 for 4.
  const auto width = [&](int perLine) {
    return QFontMetrics(font).horizontalAdvance(
        HexDump(QByteArray(perLine, 'x'), perLine).trimmed());
  };
  int perLine = 16;
  while (perLine > 4 && width(perLine) > room) perLine /= 2;
  // Entered only when even 4 bytes a line are too wide. From 10 points it tries 9.5, 9 and so on,
  // and ends at the least size even if the line still does not fit.
  while (points > kLeastHexPoints && width(perLine) > room) {
    points -= 0.5;
    font.setPointSizeF(points);
  }
  if (font != m_previewText->font()) m_previewText->setFont(font);
  // The text is replaced only when the width in bytes changed, because setPlainText loses the
  // scroll position and the selection, and a drag of the splitter calls this many times.
  if (m_previewText->property("hexPerLine").toInt() != perLine) {
    m_previewText->setProperty("hexPerLine", perLine);
    m_previewText->setPlainText(HexDump(m_hexBytes, perLine));
  }
}

bool CContentsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize &&
      (watched == m_previewText->viewport() || watched == m_previewImageArea->viewport())) {
    FitPreview();
  }
  return QWidget::eventFilter(watched, event);
}

// Tests the reasons from the general to the particular, so the last one is reached only when a
// database is open, nothing runs and rows are shown. The conditions mirror those in UpdateControls
// and have to change along with them. An empty result means the button is enabled or no reason is
// known.
QString CContentsWindow::WhyDisabled(const QPushButton* button) const {
  if (button->isEnabled()) return QString();
  const QString name = button->accessibleName();
  if (button == m_btnStop) return tr("Stop: nothing runs");
  if (Busy()) return tr("%1: not while %2 (Escape stops it)").arg(name, m_operation.toLower());
  if (m_model->path().empty()) return tr("%1: no database is open").arg(name);
  if (button != m_btnCheck && m_model->rowCount() == 0) return tr("%1: no row is shown").arg(name);
  if (button == m_btnExtractSelected) return tr("%1: no row is selected").arg(name);
  return QString();
}

void CContentsWindow::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::AltModifier) {
    for (const QPushButton* button :
         {m_btnExtractSelected, m_btnExtractAll, m_btnCheck, m_btnStop}) {
      // A disabled button does not take its Alt key, so the key press arrives here and the status
      // can say why nothing happened. The key is derived from the present text, because
      // UpdateTotals changes the label of "Extract all": Alt+A without a filter, Alt+W with one.
      if (QKeySequence::mnemonic(button->text()) != QKeySequence(Qt::ALT | event->key())) continue;
      const QString why = WhyDisabled(button);
      if (why.isEmpty()) break;
      m_status->setText(why);
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void CContentsWindow::UpdateTotals() {
  if (!m_model->TotalsKnown()) {
    m_totals->setText(tr("counting..."));
  } else {
    m_totals->setText(tr("%1 rows, %2")
                          .arg(CountText(m_model->TotalRows()))
                          .arg(BytesText(m_model->TotalBytes())));
  }
  // "Extract all" says what it writes: with a filter, the rows shown.
  if (m_model->filterText().isEmpty()) {
    m_btnExtractAll->setText(tr("Extract &all..."));
  } else if (m_model->TotalsKnown()) {
    m_btnExtractAll->setText(
        tr("Extract the %1 rows sho&wn...").arg(CountText(m_model->TotalRows())));
  } else {
    m_btnExtractAll->setText(tr("Extract the rows sho&wn..."));
  }
}

// The filter is locked during an operation as well, so the rows shown stay those the work was
// started for. The check needs only an open database, while extracting also needs rows.
void CContentsWindow::UpdateControls() {
  const bool busy = Busy();
  const bool open = !m_model->path().empty();
  const bool rows = m_model->rowCount() > 0;
  m_btnExtractSelected->setEnabled(!busy && open && rows &&
                                   m_table->selectionModel()->hasSelection());
  m_btnExtractAll->setEnabled(!busy && open && rows);
  m_btnCheck->setEnabled(!busy && open);
  m_btnStop->setEnabled(busy);
  m_filter->setEnabled(!busy && open);
}

void CContentsWindow::closeEvent(QCloseEvent* event) {
  // Closing does not wait for the work to end; it only asks it to stop.
  m_worker.Cancel();
  SaveWindowGeometry(this, kGeometryKey);
  QWidget::closeEvent(event);
}

}  // namespace blobloader
