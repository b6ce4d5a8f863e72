/*
 * lm_scenario_test.cpp: the lock-manager core driven by tables of events
 * with a fake clock. Each row opens, closes, locks, frees, commits, clears
 * or lets time pass, and gives the reply expected, the view of the tables
 * after it (states, holders and queues, see lm_support.h) and, for a tick,
 * the waiting users whose requests ended with their replies. The checker
 * of the tables runs after every row.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hydb.h"
#include "lm_support.h"
#include "task.h"

namespace {

using lmtest::lock_body;
using lmtest::list_body;
using lmtest::open_body;
using lmtest::words;

// Only OPEN, LOCK, COMMIT and CLEAR yield a code. Rows of the other kinds must say ANY, since
// Runner::run has nothing to compare for them.
enum Kind { OPEN, CLOSE, LOCK, FREE, TICK, COMMIT, END, TIMEOUT, CLEAR };

// Must differ from every real reply and status, because run() also uses it as the starting value
// of the code.
const int ANY = 1000;  // reply not checked

// One row of a scenario. The rows of a scenario share one set of tables and one clock, so a row
// depends on all rows before it.
struct Step {
  Kind kind;
  char user;
  // Read according to the kind: mode and paths for OPEN, number and letter pairs for LOCK, file
  // numbers for CLOSE and FREE, a decimal number for TICK and TIMEOUT, the log name for COMMIT,
  // and for CLEAR "fail" to make the recovery fail.
  std::string arg;
  int code;          // reply or status (ANY: not checked)
  const char *view;  // tables after the step (null: not checked)
  // Null means different things: on a TICK that no wait may end, on a CLEAR that the calls are not
  // checked.
  const char *done;  // TICK: "B0 C-3", waits that ended; CLEAR: the operations called
};

struct Scenario {
  // Also becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char *name;
  std::vector<Step> steps;
};

// Stands in for the operations the core calls when it clears a user. It records what was called
// and can be told to let the recovery fail.
struct FakeLockManager {
  std::string calls;
  bool recovery_fails = false;
};

// The call is recorded before the result is chosen, so a failed recovery shows up in `calls` as
// well.
int32_t fake_recover(void *context, const char *log_name)
{
  FakeLockManager *lm = (FakeLockManager *)context;
  lm->calls += std::string("recover:") + log_name;
  return lm->recovery_fails ? S_RECFAIL : 0;
}

// The rows expect "gone" for a user without a log and just "recover:" with the name for one that
// has a log, so a clear makes one of the two calls, not both.
int32_t fake_user_gone(void *context)
{
  ((FakeLockManager *)context)->calls += "gone";
  return 0;
}

// Plays the part of the program around the core: it turns rows into message bodies, keeps the
// clock, and asks again for users whose requests are waiting. The core is told how long a wait has
// lasted and needs no clock of its own.
class Runner {
public:
  LM_TABLES t;
  // Letter to slot number. An entry is made when a letter is first used and removed when the core
  // has released the user.
  std::map<char, uint16_t> slot;
  // Sorted by slot, so a tick asks for the waiting users in slot order and not in the order of
  // their requests. In "A-3 C0", A's time-out is handled first and lowers its write lock, and C is
  // granted in the same tick.
  std::map<uint16_t, int> started;  // waiting users and when they asked
  // Moves only with TICK rows, which makes the time-outs exact and lets the tests run without real
  // waiting.
  int now = 0;
  FakeLockManager fake;

  // Uses EXPECT because the fatal assertions of the test library contain a return statement that a
  // constructor does not allow.
  Runner() { EXPECT_EQ(lm_tables_init(&t, 8, 16, 32, 32, 2048), 0); }
  ~Runner() { lm_tables_free(&t); }

  // Enters the user on first mention, whatever the row does. A row such as CLOSE for 'D', who has
  // opened nothing, thus runs with a real but empty user.
  uint16_t user(char name)
  {
    auto it = slot.find(name);
    if (it != slot.end())
      return it->second;
    char id[2] = {name, 0};
    uint16_t s = enter_user(&t, id);
    EXPECT_NE(s, LM_NONE);
    slot[name] = s;
    return s;
  }

  // A released slot is recognized by its empty name. Without this the letter would keep pointing
  // at a slot that may be free or belong to another user by then.
  void forget_released(char name)
  {
    auto it = slot.find(name);
    if (it != slot.end() && t.users[it->second].name[0] == '\0')
      slot.erase(it);
  }

  // Carries out one row, then compares the code, runs the checker and compares the view. The
  // checks after the switch do not stop on a failure, so later rows still run on the tables as
  // they are.
  void run(const Step &s, size_t row)
  {
    SCOPED_TRACE("row " + std::to_string(row) + ": user " + std::string(1, s.user) + " " + s.arg);
    int code = ANY;
    std::string done;
    switch (s.kind) {
    case OPEN: {
      // The first word is the mode, of which one character is used, and the others are paths; "s
      // /db/a.d01 /db/a.d02" opens two files.
      std::vector<std::string> w = words(s.arg);
      std::vector<uint8_t> body =
          open_body(w[0][0], std::vector<std::string>(w.begin() + 1, w.end()));
      // Exactly as long as the answer needs, two bytes for each path, so the core must manage
      // without spare room.
      std::vector<uint8_t> reply(LM_REPLY_FILES + 2 * (w.size() - 1));
      code = l_dbopen(&t, user(s.user), body.data(), (uint32_t)body.size(), reply.data(),
                      (uint32_t)reply.size());
      EXPECT_EQ((int16_t)lm_get16(reply.data(), LM_REPLY_CODE), code);
      // A refused open releases its user, and the next row with this letter must enter it again.
      forget_released(s.user);
      break;
    }
    case CLOSE: {
      std::vector<uint8_t> body = list_body(s.arg);
      l_dbclose(&t, user(s.user), body.data(), (uint32_t)body.size());
      // A close can release the user too, though not in every case: an exclusive lock outlives the
      // close of its file.
      forget_released(s.user);
      break;
    }
    case LOCK: {
      std::vector<uint8_t> body = lock_body(s.arg);
      uint8_t reply[LM_REPLY_SIZE] = {};
      uint16_t u = user(s.user);
      code = l_lock(&t, u, body.data(), (uint32_t)body.size(), reply, sizeof reply);
      EXPECT_EQ((int16_t)lm_get16(reply, LM_REPLY_CODE), code);
      // Only a request that has to wait is noted. One that is granted, refused or timed out at
      // once is over with this reply, and a tick must not ask about it.
      if (code == LM_WAITING)
        started[u] = now;
      break;
    }
    case FREE: {
      std::vector<uint8_t> body = list_body(s.arg);
      l_free(&t, user(s.user), body.data(), (uint32_t)body.size());
      break;
    }
    case TICK:
      now += std::stoi(s.arg);
      // The loop has no step of its own: a user still waiting moves the iterator on, and a
      // finished one is erased, which yields the next position.
      for (auto it = started.begin(); it != started.end();) {
        uint8_t reply[LM_REPLY_SIZE] = {};
        // Passes the whole time since the request, not the length of this tick. With ticks of 5, 4
        // and 1 the core sees 5, 9 and 10, and the wait ends at 10.
        int r = l_wait(&t, it->first, now - it->second, reply, sizeof reply);
        EXPECT_EQ((int16_t)lm_get16(reply, LM_REPLY_CODE), r);
        if (r == LM_WAITING) {
          ++it;
          continue;
        }
        if (!done.empty())
          done += ' ';
        // The letter and the reply code run together: "B0" is a granted request of B, "B-3" one
        // that timed out.
        done += lmtest::user_letter(t, it->first) + std::to_string(r);
        it = started.erase(it);
      }
      // Compared on every tick, so a wait that ends too early fails the row even if the row says
      // nothing about it.
      EXPECT_EQ(done, s.done != nullptr ? s.done : "") << "waits that ended";
      break;
    case COMMIT: {
      uint8_t body[LM_LOG_NAME_SIZE] = {};
      // Copies no more than the field holds. A shorter name is followed by zeros, and an empty
      // argument gives a body of zeros, which the core refuses.
      memcpy(body, s.arg.data(), s.arg.size() < sizeof body ? s.arg.size() : sizeof body);
      uint8_t reply[LM_REPLY_SIZE] = {};
      code = l_trcommit(&t, user(s.user), body, sizeof body, reply, sizeof reply);
      break;
    }
    case END:
      l_trend(&t, user(s.user));
      break;
    case TIMEOUT: {
      std::vector<uint8_t> body;
      // Goes through a signed 16-bit value so that "-1", a wait without limit, is sent as 0xFFFF.
      lmtest::put16(body, (uint16_t)(int16_t)std::stoi(s.arg));
      lmtest::put16(body, 0xFFFF);
      l_settimeout(&t, user(s.user), body.data(), (uint32_t)body.size());
      break;
    }
    case CLEAR: {
      // The core hands `fake` back as the context of both functions, which is how they reach this
      // runner's record.
      LM_OPS ops = {&fake, fake_recover, fake_user_gone};
      // Emptied for each row, so that two failed clears in a row each show one recovery and not a
      // growing list.
      fake.calls.clear();
      fake.recovery_fails = s.arg == "fail";
      // The slot is fetched before the clear, because the letter may be forgotten after it while
      // the wait is still to be removed by slot number.
      uint16_t u = user(s.user);
      code = l_clear_user(&t, u, &ops);
      // After a failed recovery the user stays as it was, including its wait, so the entry is
      // dropped only on success.
      if (code == 0)
        started.erase(u);
      forget_released(s.user);
      if (s.done != nullptr) {
        EXPECT_EQ(fake.calls, s.done);
      }
      break;
    }
    }
    if (s.code != ANY) {
      EXPECT_EQ(code, s.code);
    }
    char text[200];
    EXPECT_EQ(lm_check(&t, text, sizeof text), 0) << text;
    // The view is compared as a whole, so it also catches changes to files the row does not
    // mention.
    if (s.view != nullptr) {
      EXPECT_EQ(lmtest::view(t), s.view);
    }
  }
};

// In a fresh table the first path opened gets number 0 and the second number 1, which the lock
// rows rely on. Both strings must stand above the scenarios, because objects in one file are
// initialized in order and the rows are built from them.
const std::string F0 = "/db/a.d01";
const std::string TWO = "/db/a.d01 /db/a.d02";

// In a view, "0r[AB]{WA}" is file 0 in state "r", held by A and B, with a queue behind it. A
// capital W or X in the queue is a holder asking to raise its lock; a small letter is a request
// from a user who holds nothing there. In state "R" the holder written small has the record-bit
// lock: "0R[Ab]" is A reading and B with the bit. "f" is a free file and "X" one opened in
// exclusive mode. Granted waits show their replies in the next TICK.
const Scenario scenarios[] = {
    {"ReadersShareAndARaiseWaitsAtTheHead",
     {{OPEN, 'A', "s " + F0, 0, "0f", nullptr},
      {OPEN, 'B', "s " + F0, 0, "0f", nullptr},
      {LOCK, 'A', "0r", 0, "0r[A]", nullptr},
      {LOCK, 'B', "0r", 0, "0r[AB]", nullptr},
      {LOCK, 'A', "0w", LM_WAITING, "0r[AB]{WA}", nullptr},
      {TICK, 'A', "1", ANY, "0r[AB]{WA}", nullptr},
      {FREE, 'B', "0", ANY, "0r[A]{WA}", nullptr},
      {TICK, 'A', "1", ANY, "0w[A]", "A0"}}},

    {"SecondReaderAskingToRaiseIsRefusedAtOnce",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0r", 0, nullptr, nullptr},
      {LOCK, 'B', "0r", 0, nullptr, nullptr},
      {LOCK, 'A', "0x", LM_WAITING, "0r[AB]{XA}", nullptr},
      {LOCK, 'B', "0w", LM_REFUSED, "0r[AB]{XA}", nullptr},
      {FREE, 'B', "0", ANY, nullptr, nullptr},
      {TICK, 'A', "1", ANY, "0x[A]", "A0"}}},

    {"AHolderAskingForReadIsLoweredAtOnce",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0w", 0, "0w[A]", nullptr},
      {LOCK, 'A', "0r", 0, "0r[A]", nullptr},
      {LOCK, 'A', "0x", 0, "0x[A]", nullptr},
      {LOCK, 'B', "0r", LM_WAITING, "0x[A]{rB}", nullptr},
      // lowered at once, and the same pass grants the waiting reader
      {LOCK, 'A', "0r", 0, "0r[AB]", nullptr},
      {TICK, 'A', "1", ANY, "0r[AB]", "B0"}}},

    {"RecordBitLockAmongReaders",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'C', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0r", 0, "0r[A]", nullptr},
      {LOCK, 'B', "0R", 0, "0R[Ab]", nullptr},
      {LOCK, 'C', "0r", 0, "0R[AbC]", nullptr},
      {FREE, 'B', "0", ANY, "0r[AC]", nullptr}}},

    {"RecordBitRequestsAreServedBeforeAWaitingWriterInTheirOrder",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'C', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'D', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'E', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0r", 0, nullptr, nullptr},
      {LOCK, 'B', "0w", LM_WAITING, "0r[A]{wB}", nullptr},
      {LOCK, 'C', "0R", 0, "0R[Ac]{wB}", nullptr},
      {LOCK, 'D', "0R", LM_WAITING, "0R[Ac]{RD,wB}", nullptr},
      {LOCK, 'E', "0R", LM_WAITING, "0R[Ac]{RD,RE,wB}", nullptr},
      {FREE, 'C', "0", ANY, "0r[A]{RD,RE,wB}", nullptr},
      {TICK, 'A', "1", ANY, "0R[Ad]{RE,wB}", "D0"},
      {FREE, 'D', "0", ANY, nullptr, nullptr},
      {TICK, 'A', "1", ANY, "0R[Ae]{wB}", "E0"},
      {FREE, 'E', "0", ANY, nullptr, nullptr},
      {FREE, 'A', "0", ANY, "0f{wB}", nullptr},
      {TICK, 'A', "1", ANY, "0w[B]", "B0"}}},

    {"ZeroTimeoutReleasesWhatItGotAndLeavesNoEntry",
     {{OPEN, 'A', "s " + TWO, 0, "0f 1f", nullptr},
      {OPEN, 'B', "s " + TWO, 0, nullptr, nullptr},
      {LOCK, 'B', "1x", 0, "0f 1x[B]", nullptr},
      {TIMEOUT, 'A', "0", ANY, nullptr, nullptr},
      {LOCK, 'A', "0r 1r", LM_TIMEDOUT, "0f 1x[B]", nullptr}}},

    {"OpeningInExclusiveModeConflicts",
     {{OPEN, 'A', "s " + F0, 0, "0f", nullptr},
      {OPEN, 'B', "x " + F0, LM_REFUSED, "0f", nullptr},
      {OPEN, 'C', "x /db/b.d01", 0, "0f 1X", nullptr},
      {OPEN, 'D', "s /db/b.d01", LM_REFUSED, "0f 1X", nullptr},
      {CLOSE, 'C', "1", ANY, "0f", nullptr},
      {OPEN, 'D', "s /db/b.d01", 0, "0f 1f", nullptr}}},

    {"QueueIsFirstComeFirstServed",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'C', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'D', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0x", 0, nullptr, nullptr},
      {LOCK, 'B', "0r", LM_WAITING, nullptr, nullptr},
      {LOCK, 'C', "0w", LM_WAITING, nullptr, nullptr},
      {LOCK, 'D', "0r", LM_WAITING, "0x[A]{rB,wC,rD}", nullptr},
      {FREE, 'A', "0", ANY, "0f{rB,wC,rD}", nullptr},
      {TICK, 'A', "1", ANY, "0r[B]{wC,rD}", "B0"},
      {FREE, 'B', "0", ANY, nullptr, nullptr},
      {TICK, 'A', "1", ANY, "0w[C]{rD}", "C0"},
      {FREE, 'C', "0", ANY, nullptr, nullptr},
      {TICK, 'A', "1", ANY, "0r[D]", "D0"}}},

    {"AWaitEndsWhenItsTimeoutRunsOut",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0w", 0, nullptr, nullptr},
      {LOCK, 'B', "0r", LM_WAITING, "0w[A]{rB}", nullptr},
      {TICK, 'A', "5", ANY, nullptr, nullptr},
      {TICK, 'A', "4", ANY, "0w[A]{rB}", nullptr},
      {TICK, 'A', "1", ANY, "0w[A]", "B-3"},
      // a negative time-out waits without limit
      {TIMEOUT, 'B', "-1", ANY, nullptr, nullptr},
      {LOCK, 'B', "0r", LM_WAITING, nullptr, nullptr},
      {TICK, 'A', "1000", ANY, "0w[A]{rB}", nullptr},
      {FREE, 'A', "0", ANY, nullptr, nullptr},
      {TICK, 'A', "1", ANY, "0r[B]", "B0"}}},

    // On a time-out every file returns to the level held when the request
    // began: a write lock raised to exclusive stays a write lock.
    {"TimeoutKeepsAWriteLockRaisedToExclusive",
     {{OPEN, 'A', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + TWO, 0, nullptr, nullptr},
      {LOCK, 'A', "0w", 0, nullptr, nullptr},
      {LOCK, 'B', "1w", 0, "0w[A] 1w[B]", nullptr},
      {LOCK, 'A', "0x 1x", LM_WAITING, "0x[A] 1w[B]{xA}", nullptr},
      {TICK, 'A', "10", ANY, "0w[A] 1w[B]", "A-3"},
      {FREE, 'A', "0", ANY, "0f 1w[B]", nullptr}}},

    {"TimeoutKeepsAReadLockRaisedToWrite",
     {{OPEN, 'A', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'C', "s " + TWO, 0, nullptr, nullptr},
      {LOCK, 'A', "0r", 0, nullptr, nullptr},
      {LOCK, 'B', "1w", 0, nullptr, nullptr},
      {LOCK, 'A', "0w 1w", LM_WAITING, "0w[A] 1w[B]{wA}", nullptr},
      {LOCK, 'C', "0r", LM_WAITING, "0w[A]{rC} 1w[B]{wA}", nullptr},
      {TICK, 'A', "10", ANY, "0r[AC] 1w[B]", "A-3 C0"}}},

    {"TimeoutKeepsAReadLockUnderARecordBitLock",
     {{OPEN, 'A', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + TWO, 0, nullptr, nullptr},
      {LOCK, 'A', "0r", 0, nullptr, nullptr},
      {LOCK, 'B', "1x", 0, nullptr, nullptr},
      {LOCK, 'A', "0R 1r", LM_WAITING, "0R[a] 1x[B]{rA}", nullptr},
      {TICK, 'A', "10", ANY, "0r[A] 1x[B]", "A-3"}}},

    // Found by the random traffic test: "R" under an exclusive lock let a
    // reader in, and the time-out then restored "x" over that reader.
    {"RecordBitUnderAnExclusiveLockKeepsIt",
     {{OPEN, 'A', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'C', "s " + TWO, 0, nullptr, nullptr},
      {LOCK, 'A', "0x", 0, nullptr, nullptr},
      {LOCK, 'B', "1x", 0, nullptr, nullptr},
      {LOCK, 'A', "0R 1r", LM_WAITING, "0x[A] 1x[B]{rA}", nullptr},
      {TICK, 'A', "1", ANY, nullptr, nullptr},
      {LOCK, 'C', "0r", LM_WAITING, "0x[A]{rC} 1x[B]{rA}", nullptr},
      {TICK, 'A', "9", ANY, "0x[A]{rC} 1x[B]", "A-3"}}},

    {"TimeoutFreesOnlyWhatTheRequestGranted",
     {{OPEN, 'A', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + TWO, 0, nullptr, nullptr},
      {LOCK, 'B', "1w", 0, nullptr, nullptr},
      {LOCK, 'A', "0r 1r", LM_WAITING, "0r[A] 1w[B]{rA}", nullptr},
      {TICK, 'A', "10", ANY, "0f 1w[B]", "A-3"}}},

    {"FreeAndCloseByUsersWithoutTheFileChangeNothing",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'C', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0w", 0, "0w[A]", nullptr},
      {FREE, 'C', "0", ANY, "0w[A]", nullptr},
      {FREE, 'C', "9", ANY, "0w[A]", nullptr},
      {CLOSE, 'D', "0", ANY, "0w[A]", nullptr},
      {CLOSE, 'C', "0 0", ANY, "0w[A]", nullptr},
      {FREE, 'A', "0", ANY, "0f", nullptr}}},

    {"OnlyTheRecordBitHolderEndsIt",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'C', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0r", 0, nullptr, nullptr},
      {LOCK, 'B', "0R", 0, "0R[Ab]", nullptr},
      {LOCK, 'A', "0r", 0, "0R[Ab]", nullptr},
      {FREE, 'A', "0", ANY, "0R[b]", nullptr},
      {LOCK, 'C', "0R", LM_WAITING, "0R[b]{RC}", nullptr},
      {TICK, 'A', "1", ANY, "0R[b]{RC}", nullptr},
      {LOCK, 'B', "0r", 0, "0R[Bc]", nullptr},
      {TICK, 'A', "1", ANY, "0R[Bc]", "C0"},
      {LOCK, 'C', "0R", 0, "0R[Bc]", nullptr}}},

    // A user holds at most one record-bit lock, the short lock around a
    // record lock bit.
    {"ASecondRecordBitLockIsRefused",
     {{OPEN, 'A', "s " + TWO, 0, nullptr, nullptr},
      {LOCK, 'A', "0R", 0, "0R[a] 1f", nullptr},
      {LOCK, 'A', "1R", LM_REFUSED, "0R[a] 1f", nullptr},
      {LOCK, 'A', "0r", 0, "0r[A] 1f", nullptr},
      {LOCK, 'A', "1R", 0, "0r[A] 1R[a]", nullptr}}},

    {"AFileNamedTwiceInOneRequestCountsOnce",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0r 0x", 0, "0x[A]", nullptr},
      {FREE, 'A', "0", ANY, "0f", nullptr},
      {LOCK, 'B', "0r", 0, "0r[B]", nullptr},
      {LOCK, 'A', "0w 0r", LM_WAITING, "0r[B]{wA}", nullptr},
      {FREE, 'B', "0", ANY, nullptr, nullptr},
      {TICK, 'A', "1", ANY, "0w[A]", "A0"}}},

    {"ClearedUserReleasesLocksFilesAndWaits",
     {{OPEN, 'A', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'C', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0w 1r", 0, "0w[A] 1r[A]", nullptr},
      {LOCK, 'C', "0r", LM_WAITING, nullptr, nullptr},
      {LOCK, 'B', "0r", LM_WAITING, "0w[A]{rC,rB} 1r[A]", nullptr},
      {CLEAR, 'C', "ok", 0, "0w[A]{rB} 1r[A]", "gone"},
      {CLEAR, 'A', "ok", 0, "0f{rB} 1f", "gone"},
      {TICK, 'A', "1", ANY, "0r[B] 1f", "B0"}}},

    // The log of a user that died while committing is recovered before its
    // locks go; a failed recovery leaves the user as it was.
    {"ClearingAUserWithALogRecoversItFirst",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0w", 0, nullptr, nullptr},
      {COMMIT, 'A', "A0001.log", 0, nullptr, nullptr},
      {LOCK, 'B', "0r", LM_WAITING, "0w[A]{rB}", nullptr},
      {CLEAR, 'A', "fail", S_RECFAIL, "0w[A]{rB}", "recover:A0001.log"},
      {CLEAR, 'A', "fail", S_RECFAIL, "0w[A]{rB}", "recover:A0001.log"},
      {CLEAR, 'A', "ok", 0, "0f{rB}", "recover:A0001.log"},
      {TICK, 'A', "1", ANY, "0r[B]", "B0"}}},

    {"CommitAndEndKeepAndDropTheLogName",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {COMMIT, 'A', "A0001.log", 0, nullptr, nullptr},
      {COMMIT, 'A', "", LM_REFUSED, nullptr, nullptr},
      {END, 'A', "", ANY, nullptr, nullptr},
      {CLEAR, 'A', "ok", 0, "", "gone"}}},

    {"AnExclusiveLockSurvivesTheClose",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {LOCK, 'A', "0x", 0, nullptr, nullptr},
      {CLOSE, 'A', "0", ANY, "0x[A]", nullptr},
      {OPEN, 'B', "s " + F0, 0, "0x[A]", nullptr},
      {LOCK, 'B', "0r", LM_WAITING, "0x[A]{rB}", nullptr},
      {FREE, 'A', "0", ANY, nullptr, nullptr},
      {TICK, 'A', "1", ANY, "0r[B]", "B0"},
      {CLOSE, 'A', "0", ANY, "0r[B]", nullptr}}},

    {"CloseFreesAReadOrWriteLockStillHeld",
     {{OPEN, 'A', "s " + TWO, 0, nullptr, nullptr},
      {OPEN, 'B', "s " + TWO, 0, nullptr, nullptr},
      {LOCK, 'A', "0w 1r", 0, "0w[A] 1r[A]", nullptr},
      {CLOSE, 'A', "0 1", ANY, "0f 1f", nullptr},
      {LOCK, 'B', "0w 1w", 0, "0w[B] 1w[B]", nullptr}}},

    {"MalformedRequestsAreRefusedAndChangeNothing",
     {{OPEN, 'A', "s " + F0, 0, nullptr, nullptr},
      {OPEN, 'B', "s /db/b.d01", 0, "0f 1f", nullptr},
      {LOCK, 'A', "1r", LM_REFUSED, "0f 1f", nullptr},   // not opened by A
      {LOCK, 'A', "7r", LM_REFUSED, "0f 1f", nullptr},   // no such file
      {LOCK, 'A', "0q", LM_REFUSED, "0f 1f", nullptr},   // no such letter
      {LOCK, 'A', "0r 1r", LM_REFUSED, "0f 1f", nullptr},
      {LOCK, 'B', "1x", 0, nullptr, nullptr},
      {OPEN, 'A', "s /db/b.d01", 0, nullptr, nullptr},
      {LOCK, 'A', "1r", LM_WAITING, "0f 1x[B]{rA}", nullptr},
      {LOCK, 'A', "0r", LM_REFUSED, "0f 1x[B]{rA}", nullptr}}},  // already waiting
};

// Found by the test library through the namespace of Scenario, so it must stay beside the type. It
// makes failures show the name of the scenario instead of its raw contents.
void PrintTo(const Scenario &s, std::ostream *os)
{
  *os << s.name;
}

// Holds no state; the tables live in the Runner that each test creates.
class LockScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(LockScenario, Runs)
{
  uint32_t allocs = db_global.stat_mem_allocs, frees = db_global.stat_mem_frees;
  {
    // The inner block ends the Runner, and its destructor frees the tables before the memory
    // counters are compared below. Without the block the tables would still be counted as
    // allocated.
    Runner r;
    const Scenario &s = GetParam();
    for (size_t i = 0; i < s.steps.size(); i++)
      r.run(s.steps[i], i);
  }
  EXPECT_EQ(db_global.stat_mem_allocs - allocs, db_global.stat_mem_frees - frees);
}

// Makes one test out of each scenario, so that a single one can be run by its name and a failure
// in one does not stop the others.
INSTANTIATE_TEST_SUITE_P(Core, LockScenario, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
