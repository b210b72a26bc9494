// The full-screen control panel: one row per channel, one column per setting, like a mixer.
// Channels without a conditioner are shown dim and cannot be edited. Arrow keys and Tab move,
// Enter edits a value in place (Esc cancels), '?' shows help, 'q' closes. Every value is
// checked when entered; a refused one is explained on the status line and the record stays.
#include <ncurses.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/panel_signals.h"
#include "sim/sim_state.h"

namespace sim {
namespace {

// The panel's columns: a field of the record, its width, and a shorter head where the table's
// does not fit.
struct Column {
  ChannelField field;
  int width;
  const char* shortTitle = nullptr;
  const char* Title() const { return shortTitle ? shortTitle : kChannelFields[field].title; }
};

const Column kColumns[] = {
    {kFieldUnits, 8},     {kFieldScale, 13},    {kFieldOffset, 10},       {kFieldGain, 6},
    {kFieldOffs, 9},      {kFieldMode, 5},      {kFieldSource, 4, "Src"}, {kFieldLFilt, 7},
    {kFieldLFSet, 4},     {kFieldHFilt, 8},     {kFieldHFSet, 4},         {FeatureField(0), 9},
    {FeatureField(1), 9}, {FeatureField(2), 9}, {FeatureField(3), 9},     {FeatureField(4), 9},
    {FeatureField(5), 9}, {FeatureField(6), 9}, {FeatureField(7), 9}};
constexpr int kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);
constexpr int kChannelWidth = 4;
constexpr int kTopRows = 2;     // title and column heads
constexpr int kBottomRows = 2;  // status and key help

enum ColorPair : short { kPairTitle = 1, kPairCursor, kPairError, kPairOk, kPairHead };

class Panel {
 public:
  Panel(CONDCHAN* records, int count)
      : m_records(records), m_count(std::min(count, static_cast<int>(kChannelCount))) {
    for (int c = 0; c < m_count; ++c) {
      if (State().fitted[static_cast<size_t>(c)]) {
        m_row = c;
        break;
      }
    }
  }

  // The next key; ERR when input ended or a signal asks the panel to close. Keys the screen
  // library already holds come without a wait; otherwise the wait for more is one that a
  // closing signal always ends.
  int NextKey() {
    bool inputThere = false;
    for (;;) {
      nodelay(stdscr, TRUE);
      int key = getch();
      nodelay(stdscr, FALSE);
      // No key although the terminal had input: it hung up, or input ended.
      if (key != ERR || inputThere) return key;
      int waited = CloseOnSignals::WaitForInput(STDIN_FILENO);
      if (waited < 0) return ERR;
      inputThere = waited > 0;
    }
  }

  void Run() {
    SetStatus("Arrow keys move, Enter edits, ? for help, q closes.", false);
    for (;;) {
      Draw();
      int key = NextKey();
      // No key at all: the terminal hung up, input ended, or a signal asks to close. Either
      // way the panel closes as 'q' closes it, so that the settings are saved.
      if (key == ERR || m_closing || CloseOnSignals::ClosingRequested()) break;
      if (key == 'q' || key == 'Q') break;
      switch (key) {
        case KEY_UP:
        case 'k':
          MoveRow(-1);
          break;
        case KEY_DOWN:
        case 'j':
          MoveRow(+1);
          break;
        case KEY_LEFT:
        case KEY_BTAB:
        case 'h':
          m_column = std::max(0, m_column - 1);
          break;
        case KEY_RIGHT:
        case '\t':
        case 'l':
          m_column = std::min(kColumnCount - 1, m_column + 1);
          break;
        case KEY_HOME:
          m_column = 0;
          break;
        case KEY_END:
          m_column = kColumnCount - 1;
          break;
        case '\n':
        case '\r':
        case KEY_ENTER:
          Edit();
          break;
        case '?':
          Help();
          break;
        case KEY_RESIZE:
          break;
        default:
          break;
      }
    }
  }

 private:
  bool Editable(int row) const { return row >= 0 && row < m_count && State().fitted[row]; }

  void MoveRow(int step) {
    for (int r = m_row + step; r >= 0 && r < m_count; r += step) {
      if (Editable(r)) {
        m_row = r;
        return;
      }
    }
  }

  void SetStatus(const std::string& text, bool error) {
    m_status = text;
    m_statusIsError = error;
  }

  // The first column shown, so that the cursor's column fits on the screen.
  int FirstColumn() const {
    int first = std::min(m_firstColumn, m_column);
    auto fits = [&](int from) {
      int width = kChannelWidth;
      for (int c = from; c <= m_column; ++c) width += kColumns[c].width;
      return width <= COLS;
    };
    while (first < m_column && !fits(first)) ++first;
    return first;
  }

  int VisibleRows() const { return std::max(1, LINES - kTopRows - kBottomRows); }

  int FirstRow() const {
    int first = std::min(m_firstRow, m_row);
    if (m_row >= first + VisibleRows()) first = m_row - VisibleRows() + 1;
    return std::max(0, first);
  }

  void WithColor(short pair, bool on) {
    if (!has_colors()) return;
    if (on) attron(COLOR_PAIR(pair));
    else attroff(COLOR_PAIR(pair));
  }

  void Draw() {
    erase();
    m_firstColumn = FirstColumn();
    m_firstRow = FirstRow();
    attron(A_BOLD);
    WithColor(kPairTitle, true);
    mvhline(0, 0, ' ', COLS);
    mvprintw(0, 0, " K470 signal conditioners (simulated)   channel %d, %s", m_row,
             kColumns[m_column].Title());
    WithColor(kPairTitle, false);
    attroff(A_BOLD);

    WithColor(kPairHead, true);
    attron(A_UNDERLINE);
    mvprintw(1, 0, "%-*s", kChannelWidth, "Ch");
    int x = kChannelWidth;
    for (int c = m_firstColumn; c < kColumnCount && x < COLS; ++c) {
      mvprintw(1, x, "%-*.*s", kColumns[c].width, kColumns[c].width - 1, kColumns[c].Title());
      x += kColumns[c].width;
    }
    attroff(A_UNDERLINE);
    WithColor(kPairHead, false);

    for (int i = 0; i < VisibleRows() && m_firstRow + i < m_count; ++i) {
      int row = m_firstRow + i;
      int y = kTopRows + i;
      bool fitted = Editable(row);
      if (!fitted) attron(A_DIM);
      mvprintw(y, 0, "%-*d", kChannelWidth, row);
      x = kChannelWidth;
      for (int c = m_firstColumn; c < kColumnCount && x < COLS; ++c) {
        std::string text = fitted ? FieldText(m_records[row], kColumns[c].field) : "-";
        bool cursor = fitted && row == m_row && c == m_column;
        if (cursor) {
          attron(A_REVERSE);
          WithColor(kPairCursor, true);
        }
        mvprintw(y, x, "%-*.*s", kColumns[c].width - 1, kColumns[c].width - 1, text.c_str());
        if (cursor) {
          WithColor(kPairCursor, false);
          attroff(A_REVERSE);
        }
        x += kColumns[c].width;
      }
      if (!fitted) attroff(A_DIM);
    }
    DrawStatus();
    mvprintw(LINES - 1, 0, "%.*s", COLS,
             " arrows/Tab move   Enter edit   Esc cancel   ? help   q close");
    refresh();
  }

  void DrawStatus() {
    move(LINES - 2, 0);
    clrtoeol();
    short pair = m_statusIsError ? kPairError : kPairOk;
    if (m_statusIsError) attron(A_BOLD);
    WithColor(pair, true);
    mvprintw(LINES - 2, 0, "%.*s", COLS, m_status.c_str());
    WithColor(pair, false);
    if (m_statusIsError) attroff(A_BOLD);
  }

  // Edits the cursor's cell in place. The first typed character replaces the old value.
  void Edit() {
    if (!Editable(m_row)) return;
    const Column& column = kColumns[m_column];
    std::string buffer = FieldText(m_records[m_row], column.field);
    bool fresh = true;
    int y = kTopRows + (m_row - m_firstRow);
    int x = kChannelWidth;
    for (int c = m_firstColumn; c < m_column; ++c) x += kColumns[c].width;
    SetStatus(std::string("New ") + column.Title() + " for channel " + std::to_string(m_row) +
                  ": Enter to set, Esc to cancel",
              false);
    curs_set(1);
    for (;;) {
      DrawStatus();
      attron(A_UNDERLINE);
      mvprintw(y, x, "%-*s", std::max(column.width - 1, static_cast<int>(buffer.size()) + 1),
               buffer.c_str());
      attroff(A_UNDERLINE);
      move(y, x + static_cast<int>(buffer.size()));
      refresh();
      int key = getch();
      if (key == ERR) {
        m_closing = true;
        break;
      }
      if (key == 27) {
        SetStatus("Edit cancelled.", false);
        break;
      }
      if (key == '\n' || key == '\r' || key == KEY_ENTER) {
        CONDCHAN changed = m_records[m_row];
        std::string why = SetField(changed, kChannelFields[column.field].name, buffer);
        if (!why.empty()) {
          SetStatus("Refused: " + why + ".", true);
          beep();
        } else {
          m_records[m_row] = changed;
          SendToConditioner(m_row, changed);
          SetStatus(std::string(column.Title()) + " of channel " + std::to_string(m_row) +
                        " set to " + FieldText(changed, column.field) + ".",
                    false);
        }
        break;
      }
      if (key == KEY_BACKSPACE || key == 127 || key == 8) {
        if (fresh) buffer.clear();
        else if (!buffer.empty()) buffer.pop_back();
        fresh = false;
      } else if (key >= 32 && key < 127) {
        if (fresh) buffer.clear();
        fresh = false;
        if (buffer.size() < 32) buffer += static_cast<char>(key);
      }
    }
    curs_set(0);
  }

  void Help() {
    static const char* const kLines[] = {
        "K470 control panel - keys",
        "",
        "  Up/Down, j/k       previous / next channel with a conditioner",
        "  Left/Right, Tab    previous / next setting",
        "  Enter              edit the setting; type the new value, Enter sets it",
        "  Esc                cancel an edit",
        "  q                  close the panel (the settings are then saved)",
        "",
        "  Gain:  1 2 5 10 20 50 100 200 500 1000",
        "  LFilt: 0 (off) 0.1 1 10 Hz; setting codes 0-3 (LF#)",
        "  HFilt: 0 (off) 10 100 1000 10000 100000 Hz; codes 0-5 (HF#)",
        "  Mode 0-3 (DC, AC, ICP, bridge); Src 0-3 (A, B, diff, ground)",
        "  Units at most 7 bytes (a letter like µ takes 2); all numbers finite",
        "",
        "  Press any key to go back.",
    };
    erase();
    int y = 0;
    for (const char* line : kLines) mvprintw(y++, 1, "%.*s", COLS - 2, line);
    refresh();
    if (getch() == ERR) m_closing = true;
  }

  CONDCHAN* m_records;
  int m_count;
  int m_row = 0;
  int m_column = 0;
  int m_firstRow = 0;
  int m_firstColumn = 0;
  std::string m_status;
  bool m_statusIsError = false;
  bool m_closing = false;  // input is gone: close at the next turn of the main loop
};

}  // namespace

int RunScreenPanel(CONDCHAN* records, int count) {
  // Before the screen opens, so that these handlers, not the screen library's, get the signals.
  CloseOnSignals closeOnSignals;
  // newterm, unlike initscr, reports a terminal it cannot drive instead of ending the process.
  SCREEN* screen = TerminalIsKnown() ? newterm(nullptr, stdout, stdin) : nullptr;
  if (!screen) {
    const char* term = std::getenv("TERM");
    std::fprintf(stderr,
                 "K470 panel: cannot use the terminal '%s'; reading line commands "
                 "instead (type help)\n",
                 term ? term : "");
    return RunLinePanel(records, count);
  }
  set_term(screen);
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  set_escdelay(50);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    init_pair(kPairTitle, COLOR_WHITE, COLOR_BLUE);
    init_pair(kPairCursor, COLOR_BLACK, COLOR_CYAN);
    init_pair(kPairError, COLOR_RED, -1);
    init_pair(kPairOk, COLOR_GREEN, -1);
    init_pair(kPairHead, COLOR_YELLOW, -1);
  }
  Panel(records, count).Run();
  endwin();
  return 0;
}

}  // namespace sim
