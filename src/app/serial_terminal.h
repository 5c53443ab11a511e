#pragma once

#include "journal/capture_file.h"
#include "journal/journal.h"
#include "journal/log_export.h"
#include "net/https_client.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>

#include <memory>
#include <vector>

class ChartWidget;
class ConnectionWidget;
class HistoryWidget;
class LinkWorker;
class LogView;
class ModbusWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QVBoxLayout;

// The program's only window: both logs, the send row, the tool panels and the
// status bar.
class SerialTerminal : public QMainWindow
{
    Q_OBJECT

public:
    enum class UpdateCheck { at_start, skipped };

    explicit SerialTerminal(QWidget *parent = nullptr);
    // Tests point the start-up update check at a local server through these.
    explicit SerialTerminal(const HttpsClientOptions &update_client_options,
                            UpdateCheck update_check = UpdateCheck::at_start, QWidget *parent = nullptr);
    ~SerialTerminal() override;

    void append_data_to_text_boxes(const QByteArray &data);
    // Shows several chunks exactly as one call per chunk would, in one go.
    void append_chunks(const QList<QByteArray> &chunks);
    void toggle_bottom_section();
    void open_link(const QString &link);
    void send_data();
    void update_send_text(const QByteArray &packet_data);
    void search_in_log(LogView *log, const QString &term);
    void perform_update_check();
    // Appends every chunk received from now on to the file; on failure says
    // so in the status line, captures nothing and returns why, with the
    // whole path.
    QString start_capture(const QString &path, CaptureFormat format);
    // Asks where to save the log ("Save As…", or "Save Raw Bytes…"), then
    // saves it in the background.
    void save_log(LogView *log, bool raw_bytes);
    // Writes what the log shows now, as `format`, to `path` in the background;
    // the status line follows it.
    void start_saving(LogView *log, ExportFormat format, const QString &path);

    const QString current_version;
    // Every chunk received, on disk in the user's cache folder; the logs
    // show what they hold from it.
    Journal journal{Journal::default_folder()};
    bool toggle_color_text = true;
    bool toggle_color_hex = true;

    QWidget *central_widget = nullptr;
    QTabWidget *text_tab_widget = nullptr;
    QWidget *text_tab = nullptr;
    LogView *text_box = nullptr;
    QLineEdit *search_box_text = nullptr;
    QPushButton *search_button_text = nullptr;
    QCheckBox *text_autoscroll_checkbox = nullptr;
    QPushButton *text_clear_button = nullptr;
    QLabel *text_color_box = nullptr;
    QWidget *hex_tab = nullptr;
    LogView *hex_box = nullptr;
    QLineEdit *search_box_hex = nullptr;
    QPushButton *search_button_hex = nullptr;
    QCheckBox *hex_autoscroll_checkbox = nullptr;
    QPushButton *hex_clear_button = nullptr;
    QLabel *hex_color_box = nullptr;
    ChartWidget *chart_widget = nullptr;
    QLineEdit *input_box = nullptr;
    QComboBox *data_type_combo = nullptr;
    QComboBox *line_ending_combo = nullptr;
    QPushButton *send_button = nullptr;
    QPushButton *toggle_button = nullptr;
    QTabWidget *tab_widget = nullptr;
    ConnectionWidget *connection_widget = nullptr;
    HistoryWidget *history_widget = nullptr;
    ModbusWidget *modbus_widget = nullptr;
    QStatusBar *status_bar = nullptr;
    QLabel *update_label = nullptr;
    QLabel *site_label = nullptr;
    // "Capturing to …" while a capture runs; made by the first capture.
    QLabel *capture_label = nullptr;
    CaptureFile *capture = nullptr;

private:
    void build_text_page();
    void build_search_controls();
    void build_hex_page();
    void build_send_row(QVBoxLayout *layout);
    void build_status_bar();
    // Keeps the window, frame included, within the screen's free area.
    void fit_to_screen();
    LinkWorker *active_link() const;
    // Clears one log and gives back the journal's chunks neither log shows.
    void clear_log(LogView *log);
    // Gives back the journal's chunks that no log shows and no save reads.
    void release_unused_chunks();
    void finish_saving(LogExport *save);
    // Scrolls a searched log so the paragraph of its last match is about the middle.
    void show_last_match(LogView *log, qint64 last_match_paragraph);
    void report_journal_failure();
    // Lets the logs go of what the journal released to stay within its
    // bounds, and says so.
    void follow_journal_bounds();

    bool journal_failure_reported = false;
    qint64 journal_drops_reported = 0;

    HttpsClientOptions update_client_options;
    // Saves that run; declared after the journal they read, so they are
    // cancelled and their threads joined before it goes.
    std::vector<std::unique_ptr<LogExport>> saves;
};
