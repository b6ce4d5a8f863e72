/*
 * lm_random_test.cpp: random traffic against the lock-manager core: five
 * users open, close, lock, free, commit, wait and get cleared in random
 * order, with well-formed and garbage bodies, following the protocol (a
 * user waiting for a lock only waits). The checker of the tables runs
 * after every message, and every reply is one the core may give. The
 * count of messages is bounded for CI; HYDB_DEEP=1 runs many more.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "hydb.h"
#include "lm_support.h"
#include "task.h"

namespace {

int32_t recover_ok(void *, const char *) { return 0; }
int32_t recover_fails(void *, const char *) { return S_RECFAIL; }
int32_t gone(void *) { return 0; }

TEST(LmRandom, InvariantsHoldUnderRandomTraffic)
{
  const bool deep = getenv("HYDB_DEEP") != nullptr;
  const int seeds = deep ? 40 : 4;
  const int steps = deep ? 50000 : 5000;
  const char *paths[] = {"/db/a.d01", "/db/a.d02", "/db/b.k01", "/other/c.d01", "rel.d01"};
  const char letters[] = "rwxRrq";  // the last is no letter
  uint32_t allocs = db_global.stat_mem_allocs, frees = db_global.stat_mem_frees;
  for (int seed = 1; seed <= seeds; seed++) {
    std::mt19937 rng((uint32_t)seed);
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    LM_TABLES t;
    ASSERT_EQ(lm_tables_init(&t, 3, 3, 4, 4, 64), 0);  // small: growth and refusals happen
    uint16_t slot[5];
    int since[5];
    for (int u = 0; u < 5; u++) {
      slot[u] = LM_NONE;
      since[u] = -1;
    }
    int now = 0;
    std::string last;
    for (int step = 0; step < steps; step++) {
      int u = pick(5);
      char id[2] = {(char)('A' + u), 0};
      if (slot[u] == LM_NONE || t.users[slot[u]].name[0] != id[0]) {
        slot[u] = lm_find_user(&t, id);
        if (slot[u] == LM_NONE) {
          if (t.user_count == t.user_max && lm_tables_grow(&t, 1, 0, 0) != 0)
            continue;
          slot[u] = enter_user(&t, id);
          since[u] = -1;
        }
      }
      uint16_t s = slot[u];
      int op = pick(12);
      if (since[u] >= 0 && op != 9)
        op = 5;  // a waiting user only waits (or is cleared)
      uint8_t reply[LM_REPLY_FILES + 16];
      int code = 0;
      switch (op) {
      case 0: {  // open a random set of files
        std::vector<std::string> chosen;
        for (const char *p : paths)
          if (pick(2))
            chosen.push_back(p);
        std::vector<uint8_t> body = lmtest::open_body(pick(6) == 0 ? 'x' : 's', chosen);
        if (t.file_max - t.file_count < (int)chosen.size())
          lm_tables_grow(&t, 0, (uint32_t)chosen.size(), 0);
        code = l_dbopen(&t, s, body.data(), (uint32_t)body.size(), reply, sizeof reply);
        last = "open";
        break;
      }
      case 1:
      case 2: {  // lock one to three entries
        std::vector<int> mine;  // mostly files the user has open
        for (int f = 0; f < t.file_count; f++)
          if (lm_bit(t.users[s].open_files, (uint32_t)f))
            mine.push_back(f);
        std::string request;
        int n = 1 + pick(3);
        for (int i = 0; i < n; i++) {
          int f = !mine.empty() && pick(10) ? mine[(size_t)pick((int)mine.size())]
                                            : pick(t.file_count + 1);
          request += std::to_string(f) + letters[pick(20) ? pick(5) : 5] + " ";
        }
        std::vector<uint8_t> body = lmtest::lock_body(request);
        if (t.queue_max - t.queue_high < n)
          lm_tables_grow(&t, 0, 0, (uint32_t)n);
        code = l_lock(&t, s, body.data(), (uint32_t)body.size(), reply, sizeof reply);
        EXPECT_TRUE(code == LM_DONE || code == LM_WAITING || code == LM_TIMEDOUT ||
                    code == LM_REFUSED);
        if (code == LM_WAITING)
          since[u] = now;
        last = "lock " + request;
        break;
      }
      case 3: {  // free
        std::vector<uint8_t> body = lmtest::list_body(std::to_string(pick(t.file_count + 1)));
        l_free(&t, s, body.data(), (uint32_t)body.size());
        last = "free";
        break;
      }
      case 4: {  // close some files
        std::vector<uint8_t> body =
            lmtest::list_body(std::to_string(pick(t.file_count + 1)) + " " +
                              std::to_string(pick(t.file_count + 1)));
        l_dbclose(&t, s, body.data(), (uint32_t)body.size());
        last = "close";
        break;
      }
      case 5: {  // time passes for everyone waiting
        now += pick(4);
        for (int w = 0; w < 5; w++) {
          if (since[w] < 0)
            continue;
          code = l_wait(&t, slot[w], now - since[w], reply, sizeof reply);
          EXPECT_TRUE(code == LM_DONE || code == LM_WAITING || code == LM_TIMEDOUT);
          if (code != LM_WAITING)
            since[w] = -1;
        }
        last = "tick";
        break;
      }
      case 6: {
        uint8_t body[LM_LOG_NAME_SIZE] = {};
        snprintf((char *)body, sizeof body, "%c%04d.log", 'A' + u, pick(3));
        l_trcommit(&t, s, body, sizeof body, reply, sizeof reply);
        last = "commit";
        break;
      }
      case 7:
        l_trend(&t, s);
        last = "end";
        break;
      case 8: {
        std::vector<uint8_t> body;
        lmtest::put16(body, (uint16_t)(int16_t)(pick(5) - 1));
        l_settimeout(&t, s, body.data(), (uint32_t)body.size());
        last = "timeout";
        break;
      }
      case 9: {
        LM_OPS ops = {nullptr, pick(3) ? recover_ok : recover_fails, gone};
        if (l_clear_user(&t, s, &ops) == 0)
          since[u] = -1;
        last = "clear";
        break;
      }
      case 10: {  // garbage to a random handler
        std::vector<uint8_t> junk((size_t)pick(24));
        for (uint8_t &b : junk)
          b = (uint8_t)rng();
        uint32_t len = (uint32_t)junk.size();
        junk.resize(junk.size() + 8);  // never read past the buffer's end
        switch (pick(5)) {
        case 0:
          l_dbopen(&t, s, junk.data(), len, reply, sizeof reply);
          break;
        case 1:
          if (l_lock(&t, s, junk.data(), len, reply, sizeof reply) == LM_WAITING)
            since[u] = now;
          break;
        case 2:
          l_free(&t, s, junk.data(), len);
          break;
        case 3:
          l_dbclose(&t, s, junk.data(), len);
          break;
        default:
          l_status(&t, junk.data(), len, reply, sizeof reply);
          break;
        }
        last = "junk";
        break;
      }
      default: {
        uint8_t q[LM_STATUS_BODY_SIZE] = {};
        lm_put16(q, 0, 4);
        q[4] = (uint8_t)('A' + pick(5));
        EXPECT_EQ(l_status(&t, q, sizeof q, reply, sizeof reply), LM_DONE);
        last = "status";
        break;
      }
      }
      char text[200];
      ASSERT_EQ(lm_check(&t, text, sizeof text), 0)
          << text << " (seed " << seed << ", step " << step << ", user " << id << ", " << last
          << ")";
      // users released by a refused open, a close or a clear log in again
      for (int w = 0; w < 5; w++)
        if (slot[w] != LM_NONE && !lm_user_in_use(&t, slot[w]))
          slot[w] = LM_NONE;
    }
    lm_tables_free(&t);
  }
  EXPECT_EQ(db_global.stat_mem_allocs - allocs, db_global.stat_mem_frees - frees);
}

}  // namespace
