#include "ui/contents_window.h"

#include <utility>

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "engine/archive/extract.h"
#include "engine/archive/verify.h"
#include "ui/contents_preview.h"

namespace blobloader {
namespace {

constexpr int kTickMs = 200;
constexpr int kFilterDelayMs = 250;

QString BytesText(std::uint64_t bytes) {
  return QLocale::system().formattedDataSize(static_cast<qint64>(bytes), 1,
                                             QLocale::DataSizeTraditionalFormat);
}

template <typename Widget>
Widget* Named(Widget* widget, const char* name, const QString& accessibleName) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setAccessibleName(accessibleName);
  return widget;
}

}  // namespace

CContentsWindow::CContentsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(tr("Contents"));
  m_model = new ContentsModel(this);

  m_filter = Named(new QLineEdit, "filter", tr("Filter"));
  m_filter->setPlaceholderText(tr("Filter: part of a name, or a pattern such as *.txt"));
  m_filter->setClearButtonEnabled(true);
  m_totals = Named(new QLabel, "totals", tr("Row count and total size"));
  m_totals->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);

  m_table = Named(new QTableView, "rows", tr("Rows"));
  m_table->setModel(m_model);
  // No sort column at first: the rows come in the import's order, lazily
  // (a sort reads them all).
  m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  m_table->setSortingEnabled(true);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_table->setTabKeyNavigation(false);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
  m_table->horizontalHeader()->setSectionResizeMode(ContentsModel::kNameColumn,
                                                    QHeaderView::Stretch);
  m_table->horizontalHeader()->setSectionResizeMode(ContentsModel::kSizeColumn,
                                                    QHeaderView::ResizeToContents);

  m_previewText = Named(new QPlainTextEdit, "previewText", tr("Preview"));
  m_previewText->setReadOnly(true);
  m_previewText->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_previewImage = Named(new QLabel, "previewImage", tr("Picture preview"));
  m_previewImage->setAlignment(Qt::AlignCenter);
  m_previewImageArea = Named(new QScrollArea, "previewImageArea", tr("Picture preview"));
  m_previewImageArea->setWidget(m_previewImage);
  m_previewImageArea->setWidgetResizable(true);
  m_preview = Named(new QStackedWidget, "preview", tr("Preview"));
  m_preview->addWidget(m_previewText);
  m_preview->addWidget(m_previewImageArea);

  m_btnExtractSelected =
      Named(new QPushButton(tr("Extract &selected...")), "extractSelected", tr("Extract selected"));
  m_btnExtractAll = Named(new QPushButton(tr("Extract &all...")), "extractAll", tr("Extract all"));
  m_btnCheck = Named(new QPushButton(tr("&Check against folder...")), "checkFolder",
                     tr("Check against folder"));
  m_btnStop = Named(new QPushButton(tr("S&top")), "stop", tr("Stop"));
  m_progress = Named(new QProgressBar, "progress", tr("Progress"));
  m_progress->setRange(0, 1000);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_status = Named(new QLabel, "status", tr("Status"));
  m_status->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  m_messages = Named(new QListWidget, "messages", tr("Messages and differences"));

  QLabel* filterLabel = new QLabel(tr("&Filter:"));
  filterLabel->setBuddy(m_filter);
  QHBoxLayout* top = new QHBoxLayout;
  top->addWidget(filterLabel);
  top->addWidget(m_filter, 1);
  top->addWidget(m_totals);

  QSplitter* split = new QSplitter(Qt::Horizontal);
  split->addWidget(m_table);
  split->addWidget(m_preview);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  QSplitter* vertical = new QSplitter(Qt::Vertical);
  vertical->addWidget(split);
  vertical->addWidget(m_messages);
  vertical->setStretchFactor(0, 4);
  vertical->setStretchFactor(1, 1);

  QHBoxLayout* buttons = new QHBoxLayout;
  buttons->addWidget(m_btnExtractSelected);
  buttons->addWidget(m_btnExtractAll);
  buttons->addWidget(m_btnCheck);
  buttons->addStretch(1);
  buttons->addWidget(m_btnStop);
  QHBoxLayout* progress = new QHBoxLayout;
  progress->addWidget(m_progress, 1);
  progress->addWidget(m_status, 2);

  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(vertical, 1);
  layout->addLayout(buttons);
  layout->addLayout(progress);
  resize(820, 560);

  m_filterDelay.setSingleShot(true);
  m_filterDelay.setInterval(kFilterDelayMs);
  m_tick.setInterval(kTickMs);
  connect(m_filter, &QLineEdit::textEdited, &m_filterDelay, qOverload<>(&QTimer::start));
  connect(m_filter, &QLineEdit::returnPressed, this, &CContentsWindow::OnFilterEdited);
  connect(&m_filterDelay, &QTimer::timeout, this, &CContentsWindow::OnFilterEdited);
  connect(m_model, &ContentsModel::TotalsChanged, this, &CContentsWindow::UpdateTotals);
  connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &CContentsWindow::OnCurrentRowChanged);
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CContentsWindow::UpdateControls);
  connect(m_btnExtractSelected, &QPushButton::clicked, this, &CContentsWindow::OnExtractSelected);
  connect(m_btnExtractAll, &QPushButton::clicked, this, &CContentsWindow::OnExtractAll);
  connect(m_btnCheck, &QPushButton::clicked, this, &CContentsWindow::OnCheckFolder);
  connect(m_btnStop, &QPushButton::clicked, this, &CContentsWindow::OnStop);
  connect(&m_tick, &QTimer::timeout, this, &CContentsWindow::OnTick);

  // Keys of a window of its own: Escape stops what runs, or else closes it,
  // as a dialog's Escape does; Ctrl+W closes it (which stops what runs).
  QAction* escape = new QAction(this);
  escape->setShortcut(QKeySequence(Qt::Key_Escape));
  escape->setShortcutContext(Qt::WindowShortcut);
  addAction(escape);
  connect(escape, &QAction::triggered, this, &CContentsWindow::OnEscape);
  QAction* closeWindow = new QAction(tr("Close"), this);
  closeWindow->setShortcut(QKeySequence::Close);
  closeWindow->setShortcutContext(Qt::WindowShortcut);
  addAction(closeWindow);
  connect(closeWindow, &QAction::triggered, this, &QWidget::close);
  UpdateControls();
}

CContentsWindow::~CContentsWindow() { m_worker.Cancel(); }

bool CContentsWindow::OpenDatabase(const QString& path) {
  m_messages->clear();
  m_previewText->clear();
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
  if (m_model->rowCount() > 0) {
    m_table->setCurrentIndex(m_model->index(0, ContentsModel::kNameColumn));
    m_table->selectRow(0);
  }
  UpdateControls();
  return true;
}

std::string CContentsWindow::LiteralPattern(const std::string& shownName) {
  std::string pattern;
  pattern.reserve(shownName.size());
  for (const char c : shownName) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

void CContentsWindow::ExtractSelectedTo(const QString& folder) {
  if (Busy()) return;
  std::vector<std::string> patterns;
  std::uint64_t bytes = 0;
  for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
    patterns.push_back(LiteralPattern(m_model->NameAt(index.row())));
    bytes += static_cast<std::uint64_t>(m_model->LengthAt(index.row()));
  }
  if (patterns.empty()) return;
  StartExtract(folder, patterns, bytes);
}

void CContentsWindow::ExtractAllTo(const QString& folder) {
  if (Busy()) return;
  std::vector<std::string> patterns;
  const std::string filter = m_model->filterText().toStdString();
  if (!filter.empty()) {
    patterns.push_back(NameFilter(filter).IsGlob() ? filter
                                                   : "*" + LiteralPattern(filter) + "*");
  }
  StartExtract(folder, patterns, m_model->TotalsKnown() ? m_model->TotalBytes() : 0);
}

void CContentsWindow::StartExtract(const QString& folder, const std::vector<std::string>& patterns,
                                   std::uint64_t expectBytes) {
  ExtractOptions options;
  options.destination = folder.toStdString();
  options.patterns = patterns;
  RunOperation(tr("Extracting"), expectBytes,
               [options](ArchiveDb& db, const Note& note, ReadProgress* progress,
                         const CancelToken& cancel) {
                 const ExtractReport report = ExtractRows(db, options, note, progress, cancel);
                 if (report.cancelled) {
                   return tr("Extract stopped: %1 files written").arg(report.filesWritten);
                 }
                 return tr("Extracted %1 files (%2), %3 skipped")
                     .arg(report.filesWritten)
                     .arg(BytesText(report.bytesWritten))
                     .arg(report.skipped);
               });
}

void CContentsWindow::CheckAgainst(const QString& folder) {
  if (Busy()) return;
  const std::string source = folder.toStdString();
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
  auto outcome = std::make_shared<Outcome>();
  const std::string path = m_model->path();
  m_worker.Start(
      [outcome, path, operation](const CancelToken& cancel, ReadProgress* progress) {
        const Note note = [&](const std::string& line) { outcome->lines.push_back(line); };
        try {
          ArchiveDb db(path);
          outcome->summary = operation(db, note, progress, cancel);
        } catch (const ReadError& error) {
          outcome->summary = QString::fromStdString(error.what());
          note(error.what());
        }
      },
      [this, outcome]() { FinishOperation(*outcome); });
  m_tick.start();
  OnTick();
  UpdateControls();
}

void CContentsWindow::FinishOperation(const Outcome& outcome) {
  m_tick.stop();
  for (const std::string& line : outcome.lines) {
    m_messages->addItem(QString::fromStdString(line));
  }
  m_progress->setRange(0, 1000);
  m_progress->setValue(1000);
  m_status->setText(outcome.summary);
  UpdateControls();
}

void CContentsWindow::OnTick() {
  const ProgressSnapshot progress = m_worker.Progress();
  if (m_expectBytes > 0) {
    m_progress->setRange(0, 1000);
    const std::uint64_t done = std::min(progress.bytes, m_expectBytes);
    m_progress->setValue(static_cast<int>(done * 1000 / m_expectBytes));
  } else {
    m_progress->setRange(0, 0);  // busy indicator
  }
  m_status->setText(tr("%1: %2 files, %3")
                        .arg(m_operation)
                        .arg(progress.files)
                        .arg(BytesText(progress.bytes)));
}

QString CContentsWindow::AskFolder(const QString& caption) {
  return QFileDialog::getExistingDirectory(this, caption);
}

void CContentsWindow::OnExtractSelected() {
  const QString folder = AskFolder(tr("Extract the selected rows into"));
  if (!folder.isEmpty()) ExtractSelectedTo(folder);
}

void CContentsWindow::OnExtractAll() {
  const QString folder = AskFolder(tr("Extract all rows into"));
  if (!folder.isEmpty()) ExtractAllTo(folder);
}

void CContentsWindow::OnCheckFolder() {
  const QString folder = AskFolder(tr("Check against the folder"));
  if (!folder.isEmpty()) CheckAgainst(folder);
}

void CContentsWindow::OnStop() { m_worker.Cancel(); }

void CContentsWindow::OnEscape() {
  if (Busy()) {
    OnStop();
  } else {
    close();
  }
}

void CContentsWindow::OnFilterEdited() {
  m_filterDelay.stop();
  if (m_model->filterText() == m_filter->text()) return;
  m_model->SetFilter(m_filter->text());
  UpdateTotals();
}

void CContentsWindow::OnCurrentRowChanged() {
  const QModelIndex current = m_table->currentIndex();
  if (!current.isValid()) return;
  ShowPreview(PreviewOfRow(m_model->db(), m_model->RowIdAt(current.row())));
}

void CContentsWindow::ShowPreview(const RowPreview& preview) {
  if (preview.kind == RowPreview::kImage) {
    m_previewImage->setPixmap(QPixmap::fromImage(preview.image));
    m_preview->setCurrentWidget(m_previewImageArea);
    return;
  }
  m_previewImage->clear();
  QFont font = m_previewText->font();
  font.setStyleHint(preview.kind == RowPreview::kHex ? QFont::Monospace : QFont::AnyStyle);
  font.setFamily(preview.kind == RowPreview::kHex ? QStringLiteral("monospace") : QString());
  m_previewText->setFont(font);
  m_previewText->setPlainText(preview.text);
  m_previewText->setProperty("previewKind", static_cast<int>(preview.kind));
  m_preview->setCurrentWidget(m_previewText);
}

void CContentsWindow::UpdateTotals() {
  if (!m_model->TotalsKnown()) {
    m_totals->setText(tr("counting..."));
    return;
  }
  m_totals->setText(tr("%1 rows, %2")
                        .arg(QLocale::system().toString(static_cast<qlonglong>(m_model->TotalRows())))
                        .arg(BytesText(m_model->TotalBytes())));
}

void CContentsWindow::UpdateControls() {
  const bool busy = Busy();
  const bool open = !m_model->path().empty();
  m_btnExtractSelected->setEnabled(!busy && open && m_table->selectionModel()->hasSelection());
  m_btnExtractAll->setEnabled(!busy && open);
  m_btnCheck->setEnabled(!busy && open);
  m_btnStop->setEnabled(busy);
  m_filter->setEnabled(!busy && open);
}

void CContentsWindow::closeEvent(QCloseEvent* event) {
  m_worker.Cancel();
  QWidget::closeEvent(event);
}

}  // namespace blobloader
