/*
 * The scan by record type and d_recread against a reference model: the
 * same scenario runs once through the API and once through a plain
 * implementation that reads every slot with its own cache access
 * (dio_read, one lookup per slot). Both runs start from the same files
 * with the same small cache, so every page miss, eviction and clock
 * decision happens alike; after every call the two runs must agree on the
 * status, the errors delivered, the currency and scan positions, the
 * record read and its stamp, and every cache statistic the API shows (task,
 * tag and file counters), the referenced marks and the descriptor use
 * marks.
 *
 * The files hold two record types mixed in one file, deleted slots, a gap
 * left by a page zero whose next was raised past the file's end, and a
 * second database; the scans are interrupted by deletes, creations ahead
 * of the position and an aborted transaction.
 */
#include <algorithm>
#include <sstream>
#include <string.h>

#include "record_fixture.h"
#include "lockmgr/lmc.h"

namespace rectest {
namespace {

/* The scan calls under test. */
struct ScanOps {
  int (*first)(int rec, int dbn);
  int (*last)(int rec, int dbn);
  int (*next)(int dbn);
  int (*prev)(int dbn);
  int (*read)(void *buf, int dbn);
};

/* ---- the reference model: one cache access per slot visited ---- */
namespace model {

/* Slots that can hold records: 1 .. low and high_first .. high_last. */
int32_t ranges(int32_t file, int32_t *low, int32_t *hf, int32_t *hl)
{
  int32_t next = 0;
  int32_t st = dio_pznext((int16_t)file, &next);
  if (st != 0 || next <= 0) {
    *low = 0, *hf = 1, *hl = 0;
    return st;
  }
  const PAGE_ZERO &pz = db_global.pz_table[file];
  *low = std::min(pz.extent, next - 1);
  *hf = pz.grown > 0 ? pz.grown : next;
  *hl = next - 1;
  return 0;
}

/* One cache access for the slot at dba, without the lock check. */
int32_t peek(DBA dba, char **slot)
{
  int16_t u = dio_unchecked_begin();
  int32_t st = dio_read(dba, slot, 0);
  dio_unchecked_end(u);
  return st;
}

int32_t slots(int32_t rec, int32_t file, int32_t from, int32_t to, int32_t step)
{
  TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  int16_t type = (int16_t)(rec - db->db_first_record);
  for (int32_t s = from; step > 0 ? s <= to : s >= to; s += step) {
    DBA dba = rs_make_dba(file - db->db_first_file, s);
    char *slot = nullptr;
    if (int32_t st = peek(dba, &slot))
      return st;
    int16_t w = rs_type(slot);
    if (w < 0 || (int16_t)(w & ~RS_RLB) != type)
      continue;
    t->cur_record = dba;
    t->cur_scan->scan_type = type;
    t->cur_scan->scan_dba = dba;
    if (t->records_stamped)
      t->record_stamp = r_slot_ustamp(rec, slot);
    return 0;
  }
  return S_NOTFOUND;
}

int32_t walk(int32_t rec, int32_t file, int32_t start, bool forward)
{
  int32_t low, hf, hl, st = ranges(file, &low, &hf, &hl);
  if (st != 0)
    return st;
  if (forward) {
    if (start <= low && (st = slots(rec, file, start, low, 1)) != S_NOTFOUND)
      return st;
    return std::max(start, hf) <= hl ? slots(rec, file, std::max(start, hf), hl, 1) : S_NOTFOUND;
  }
  if (std::min(start, hl) >= hf && (st = slots(rec, file, std::min(start, hl), hf, -1)) != S_NOTFOUND)
    return st;
  return std::min(start, low) >= 1 ? slots(rec, file, std::min(start, low), 1, -1) : S_NOTFOUND;
}

/* The file's last slot that can hold a record. */
int32_t top(int32_t file)
{
  int32_t low, hf, hl;
  ranges(file, &low, &hf, &hl);
  return std::max(low, hl);
}

int end_call(int32_t st)
{
  db_status = st;
  return db_exit(st);
}

int from_end(int rec, int dbn, bool forward)
{
  int32_t st = db_enter(forward ? API_D_RECFRST : API_D_RECLAST, dbn);
  if (st != 0)
    return st;
  int32_t ri = 0;
  RECORD_DEF *rd = nullptr;
  if ((st = nrec_check(rec, &ri, &rd)) == 0)
    st = walk(ri, rd->rec_file, forward ? 1 : top(rd->rec_file), forward);
  return end_call(st);
}

int step(int dbn, bool forward)
{
  int32_t st = db_enter(forward ? API_D_RECNEXT : API_D_RECPREV, dbn);
  if (st != 0)
    return st;
  SCAN_POS *pos = db_global.cur_scan;
  int32_t ri = 0;
  RECORD_DEF *rd = nullptr;
  if (pos->scan_type < 0)
    return end_call(dberr(S_NOCRTYPE));
  if ((st = nrec_check(pos->scan_type + REC_TYPE_BASE, &ri, &rd)) != 0)
    return end_call(st);
  int32_t s = dba_slot(pos->scan_dba);
  int32_t start = forward ? (s != 0 ? s + 1 : 1) : (s != 0 ? s - 1 : top(rd->rec_file));
  st = walk(ri, rd->rec_file, start, forward);
  if (st == S_NOTFOUND)
    pos->scan_dba = 0;
  return end_call(st);
}

int first(int rec, int dbn) { return from_end(rec, dbn, true); }
int last(int rec, int dbn) { return from_end(rec, dbn, false); }
int next(int dbn) { return step(dbn, true); }
int prev(int dbn) { return step(dbn, false); }

/* d_recread: the address check, a held read without lock check, the slot
 * checks, the copy, the release. */
int read(void *buf, int dbn)
{
  int32_t st = db_enter(API_D_RECREAD, dbn);
  if (st != 0)
    return st;
  TASK *t = &db_global;
  DBA dba = t->cur_record;
  if (dba == 0)
    return end_call(dberr(S_NOCR));
  char *slot = nullptr;
  int32_t rec = 0;
  if ((st = check_dba(dba)) != 0)
    return end_call(st);
  if (buf == nullptr)
    return end_call(dberr(S_INVPTR));
  if ((st = r_read_nolock(dba, &slot)) != 0)
    return end_call(st);
  if (rs_type(slot) >= 0)
    t->rlb_status = (rs_type(slot) & RS_RLB) ? S_LOCKED : S_UNLOCKED;
  if ((st = r_slot_type(dba, slot, &rec)) == 0 && rs_dba(slot) != dba)
    st = dberr(S_INVADDR);
  if (st == 0) {
    const RECORD_DEF *rd = &t->record_table[rec];
    memcpy(buf, slot + rd->rec_data_offset, (size_t)(rd->rec_slot_len - rd->rec_data_offset));
    if (t->records_stamped)
      t->record_stamp = r_slot_ustamp(rec, slot);
  }
  int32_t rel = dio_release(dba, 1);
  return end_call(rel != 0 ? rel : st);
}

}  // namespace model

const ScanOps kEngine = {d_recfrst, d_reclast, d_recnext, d_recprev, d_recread};
const ScanOps kModel = {model::first, model::last, model::next, model::prev, model::read};

/* The task's counters at the start of a run: they add up over the
 * process, so each run shows what it added. */
uint32_t g_task_base[DBSTAT_TASK_WORDS];

/* Everything a caller can observe after one call, as text lines. */
std::string observe(const char *what, int status, const unsigned char *buf, size_t len)
{
  std::ostringstream o;
  o << what << ": status " << status << " db_status " << db_status << " errors";
  for (int e : g_errors)
    o << ' ' << e;
  TASK *t = &db_global;
  o << "\n  current " << t->cur_record << " db " << t->cur_db << " stamp " << t->record_stamp
    << " rlb " << t->rlb_status;
  for (int d = 0; d < t->db_count; d++)
    o << " scan" << d << ' ' << t->scan_table[d].scan_type << '/' << t->scan_table[d].scan_dba;
  if (buf != nullptr) {
    o << "\n  record";
    for (size_t i = 0; i < len; i++)
      o << ' ' << (int)buf[i];
  }
  /* The statistics through d_dbstat (which also brings any counts kept
   * back to the counters), then the marks. */
  uint32_t task[DBSTAT_TASK_WORDS];
  d_dbstat(0, 0, task, (int)sizeof task);
  o << "\n  task";
  for (int i = 0; i < DBSTAT_TASK_WORDS; i++)
    o << ' ' << task[i] - g_task_base[i];
  for (int i = 0; i < db_cache.tag_count; i++) {
    uint32_t tag[3] = {0, 0, 0};
    if (d_dbstat(2, i, tag, (int)sizeof tag) == 0)
      o << "\n  tag" << i << ' ' << tag[0] << ' ' << tag[1] << ' ' << (tag[2] & 0xFFFF);
  }
  for (int f = 0; f < t->file_count; f++) {
    FILE_STATS fs;
    d_dbstat(3, f, &fs, (int)sizeof fs);
    o << "\n  file" << f << " lookups " << fs.cache.lookups << " hits " << fs.cache.hits << " pages "
      << fs.cache.pages << " reads " << fs.page_reads << " writes " << fs.page_writes;
  }
  o << "\n  pages";
  for (int i = 0; i < db_cache.db_pool.page_count; i++) {
    const PAGE_ENTRY &pg = db_cache.db_pool.pages[i];
    o << " [" << pg.file << ':' << pg.page << " r" << pg.referenced << " h" << pg.hold << ']';
  }
  o << "\n  descriptors";
  for (int i = 0; t->fd_map != nullptr && i <= t->fd_map_top; i++)
    if (t->fd_map[i].file >= 0)
      o << ' ' << t->fd_map[i].file << (t->fd_map[i].used ? "u" : "");
  return o.str();
}

class ScanModel : public RecordDb {
protected:
  std::vector<std::string> trace;
  const ScanOps *ops = &kEngine;

  void note(const char *what, int status, const void *buf = nullptr, size_t len = 0)
  {
    trace.push_back(observe(what, status, (const unsigned char *)buf, len));
  }

  /* One scan call followed by a read of the record it found (when it
   * found one), each noted. */
  void scan_and_read(const char *what, int status, int rec, int dbn)
  {
    note(what, status);
    if (status != 0)
      return;
    /* Room for any record, so that a read of the wrong length shows. */
    std::vector<unsigned char> buf(512, 0xEE);
    note("read", ops->read(buf.data(), dbn), buf.data(), Rec(rec, dbn).size() + 1);
  }

  /* Visits the whole of record type rec of database dbn in one direction,
   * reading each record, and one step past the end. */
  void full_scan(int rec, int dbn, bool forward)
  {
    int st = forward ? ops->first(rec, dbn) : ops->last(rec, dbn);
    for (int n = 0; st == 0 && n < 1000; n++) {
      scan_and_read(forward ? "next" : "prev", st, rec, dbn);
      st = forward ? ops->next(dbn) : ops->prev(dbn);
    }
    note("end", st);
  }

  /* The pristine files: people and pets mixed in one file, tallies in the
   * other, some of each deleted, and a page zero whose next lies past the
   * end of the file. */
  void build()
  {
    for (int i = 0; i < 14; i++) {
      std::string n = "n" + std::to_string(i);
      Rec p = person(n.c_str(), (int16_t)i);
      ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
      if (i % 3 == 0)
        pet(n.c_str(), i);
      if (i % 4 == 1)
        tally(i);
    }
    for (const char *n : {"n2", "n5", "n6", "n13"}) {
      char key[16] = {};
      strcpy(key, n);
      ASSERT_EQ(d_keyfind(P_NAME, key, 0), 0) << n;
      ASSERT_EQ(d_delete(0), 0);
    }
    ASSERT_EQ(d_recfrst(PET, 0), 0);
    ASSERT_EQ(d_delete(0), 0);
    compile(kAuxSchema);
    ASSERT_EQ(d_iopen((dir + "/aux").c_str()), 0);
    ASSERT_EQ(d_initialize(1), 0);
    for (int32_t v = 0; v < 6; v++)
      ASSERT_EQ(d_fillnew(10000, &v, 1), 0);
    ASSERT_EQ(d_delete(1), 0);
    int32_t next = next_slot(0);
    ASSERT_EQ(d_close(), 0);
    /* next raised by 40 slots: the slots between the file's end and the
     * new next are a gap that no scan reads. */
    FILE *f = fopen("rec.d01", "r+b");
    ASSERT_NE(f, nullptr);
    int32_t far = next + 40;
    ASSERT_EQ(fseek(f, 4, SEEK_SET), 0);
    ASSERT_EQ(fwrite(&far, 4, 1, f), 1u);
    fclose(f);
    std::filesystem::create_directory(dir + "/pristine");
    for (const char *n : {"rec.d01", "rec.d02", "rec.k01", "aux.d01"})
      std::filesystem::copy_file(n, dir + "/pristine/" + n, std::filesystem::copy_options::overwrite_existing);
  }

  /* The scenario, from the pristine files with a cache of 5 pages. */
  void run(const ScanOps *with)
  {
    ops = with;
    trace.clear();
    g_errors.clear();
    d_close();
    for (const char *n : {"rec.d01", "rec.d02", "rec.k01", "aux.d01"})
      std::filesystem::copy_file(dir + "/pristine/" + n, n, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(d_setpages(5, 3), 0);
    ASSERT_EQ(d_open((dir + "/rec").c_str(), "o"), 0);
    ASSERT_EQ(d_iopen((dir + "/aux").c_str()), 0);
    ASSERT_EQ(d_dbstat(0, 0, g_task_base, (int)sizeof g_task_base), 0);
    db_global.rlb_status = 0;

    note("next before any scan", ops->next(0));
    /* Records created past the gap (the grown range), the deleted slots
     * kept. */
    ASSERT_EQ(d_off_opt(DCHAINUSE), 0);
    for (const char *n : {"g1", "g2", "g3", "g4", "g5", "g6", "g7"}) {
      Rec p = person(n);
      ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
    }
    pet("g", 7);
    full_scan(PERSON, 0, true);
    full_scan(PERSON, 0, false);
    full_scan(PET, 0, false);
    full_scan(TALLY, 0, true);
    full_scan(10000, 1, false);

    /* Both databases in turn, each on its own position. */
    scan_and_read("aux first", ops->first(10000, 1), 10000, 1);
    scan_and_read("rec last", ops->last(PERSON, 0), PERSON, 0);
    DBA someone = current();
    scan_and_read("aux next", ops->next(1), 10000, 1);
    scan_and_read("rec prev", ops->prev(0), PERSON, 0);

    /* Interrupted: the current record deleted, one created ahead, a
     * transaction aborted, a read of a deleted record. */
    scan_and_read("first", ops->first(PERSON, 0), PERSON, 0);
    scan_and_read("next", ops->next(0), PERSON, 0);
    DBA gone = current();
    note("delete", d_delete(0));
    unsigned char buf[512];
    memset(buf, 0xEE, sizeof buf);  /* the byte past a record is compared too */
    note("crset deleted", d_crset(&gone, 0));
    db_global.cur_record = gone;  /* a stale address, as a set link may hold */
    note("read deleted", ops->read(buf, 0));
    scan_and_read("next after delete", ops->next(0), PERSON, 0);
    Rec ahead = person("ahead");
    note("create", d_fillnew(PERSON, ahead.data(), 0));
    scan_and_read("next after create", ops->next(0), PERSON, 0);
    ASSERT_EQ(d_on_opt(DCHAINUSE), 0);
    note("begin", d_trbegin("t"));
    Rec in_trx = person("trx");
    note("create in transaction", d_fillnew(PERSON, in_trx.data(), 0));
    scan_and_read("next in transaction", ops->next(0), PERSON, 0);
    note("abort", d_trabort());
    for (int i = 0; i < 4; i++)
      scan_and_read("next after abort", ops->next(0), PERSON, 0);
    /* The address a step finds next (the first person's) current in the
     * other database too, where it names another record: a read there
     * right after the step must not take the step's record. Then the
     * step's record changed in place before it is read. */
    DBA first_slot = rs_make_dba(0, 1);
    note("crset in aux", d_crset(&first_slot, 1));
    scan_and_read("first again", ops->first(PERSON, 0), PERSON, 0);
    EXPECT_EQ(current(), first_slot);
    note("read in aux", ops->read(buf, 1), buf, Rec(10000, 1).size() + 1);
    scan_and_read("next again", ops->next(0), PERSON, 0);
    Rec changed = person("changed", 99);
    note("recwrite", d_recwrite(changed.data(), 0));
    note("read changed", ops->read(buf, 0), buf, Rec(PERSON, 0).size() + 1);
    /* A step of another file's type from the slot number a step in this
     * file just found: it reads its own file's slots. */
    scan_and_read("tally first", ops->first(TALLY, 0), TALLY, 0);
    DBA tally_file_slot = rs_make_dba(dba_file(current()), 1);
    scan_and_read("person first", ops->first(PERSON, 0), PERSON, 0);
    EXPECT_EQ(dba_slot(current()), 1);
    note("crset tally file", d_crset(&tally_file_slot, 0));
    note("recset tally", d_recset(TALLY, 0));
    scan_and_read("tally next", ops->next(0), TALLY, 0);
    /* An address past next (d_crset refuses one; a damaged link can
     * leave it current). */
    db_global.cur_record = rs_make_dba(0, next_slot(0) + 3);
    note("read beyond", ops->read(buf, 0));
    DBA none = 0;
    note("crset none", d_crset(&none, 0));
    note("read none", ops->read(buf, 0));
    note("crset", d_crset(&someone, 0));
    note("read null", ops->read(nullptr, 0));
    note("recset", d_recset(PET, 0));
    full_scan(PET, 0, true);
    scan_and_read("restart after end", ops->next(0), PET, 0);
    ASSERT_NO_FATAL_FAILURE(interleaved(someone));
    ASSERT_EQ(d_close(), 0);
  }

  /* Steps on the same page from the last step's record, disturbed in
   * every way that must make a step start afresh or keep its position:
   * a change of direction, steps without reads, d_recset to the other
   * type of the same file at the step's record and back, d_crset
   * elsewhere, pages of another file loaded between steps, the two
   * databases in turn (at equal addresses too), and a deletion of the
   * next record undone by an abort. */
  void interleaved(DBA elsewhere)
  {
    unsigned char buf[512];
    memset(buf, 0xEE, sizeof buf);  /* the byte past a record is compared too */
    scan_and_read("mix first", ops->first(PERSON, 0), PERSON, 0);
    for (int i = 0; i < 3; i++)
      scan_and_read("mix next", ops->next(0), PERSON, 0);
    scan_and_read("mix prev", ops->prev(0), PERSON, 0);
    scan_and_read("mix next", ops->next(0), PERSON, 0);
    /* A refused call right before a step (nothing observed in between,
     * since observing calls d_dbstat): the step's status replaces its
     * db_status. */
    for (int forward = 1; forward >= 0; forward--) {
      int refused = ops->read(nullptr, 0);
      int st = forward ? ops->next(0) : ops->prev(0);
      note(refused == S_INVPTR ? "step after a refused read" : "read not refused", st);
    }
    for (int i = 0; i < 4; i++)
      note("next unread", ops->next(0));
    for (int i = 0; i < 2; i++)
      note("prev unread", ops->prev(0));
    scan_and_read("mix next", ops->next(0), PERSON, 0);
    /* The pets share the people's pages: the step's record, now the
     * current record, starts a pet scan there. */
    note("recset pet at a person", d_recset(PET, 0));
    scan_and_read("pet next", ops->next(0), PET, 0);
    scan_and_read("pet prev", ops->prev(0), PET, 0);
    note("recset person at a pet", d_recset(PERSON, 0));
    scan_and_read("person next", ops->next(0), PERSON, 0);
    note("crset elsewhere", d_crset(&elsewhere, 0));
    scan_and_read("next after crset", ops->next(0), PERSON, 0);
    note("read elsewhere", ops->read(buf, 0), buf, Rec(PERSON, 0).size() + 1);
    /* Pages of the other file (key and data) read between the steps
     * through the small cache. */
    for (int32_t n = 1; n <= 9; n += 4) {
      note("tally find", d_keyfind(Y_N, &n, 0));
      note("tally read", ops->read(buf, 0), buf, Rec(TALLY, 0).size() + 1);
      scan_and_read("next after loads", ops->next(0), PERSON, 0);
    }
    /* Both databases positioned on slot 1 of their first file under
     * their record type 0: the other database's step must not take this
     * one's page. */
    scan_and_read("aux first", ops->first(10000, 1), 10000, 1);
    scan_and_read("rec first", ops->first(PERSON, 0), PERSON, 0);
    scan_and_read("aux next", ops->next(1), 10000, 1);
    scan_and_read("rec next", ops->next(0), PERSON, 0);
    scan_and_read("aux last", ops->last(10000, 1), 10000, 1);
    for (int i = 0; i < 3; i++) {
      scan_and_read("rec prev", ops->prev(0), PERSON, 0);
      scan_and_read("aux prev", ops->prev(1), 10000, 1);
    }
    scan_and_read("rec next", ops->next(0), PERSON, 0);
    note("begin", d_trbegin("d"));
    note("next unread in transaction", ops->next(0));
    note("delete in transaction", d_delete(0));
    scan_and_read("next after delete in transaction", ops->next(0), PERSON, 0);
    note("abort", d_trabort());
    scan_and_read("prev after abort", ops->prev(0), PERSON, 0);
    scan_and_read("prev after abort", ops->prev(0), PERSON, 0);
  }

  /* A scenario in shared mode (in-process lock manager, no locks unless
   * taken): the scan and d_recread read without the lock check, a write
   * to the unlocked file is refused with S_NOTLOCKED, and the first lock
   * of the file drops its pages between two steps. */
  void run_shared(const ScanOps *with)
  {
    ops = with;
    trace.clear();
    g_errors.clear();
    d_close();
    for (const char *n : {"rec.d01", "rec.d02", "rec.k01", "aux.d01"})
      std::filesystem::copy_file(dir + "/pristine/" + n, n, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(d_setpages(5, 3), 0);
    ASSERT_EQ(d_lockcomm(LMC_INTERNAL), 0);
    ASSERT_EQ(d_dbuserid("scanner"), 0);
    ASSERT_EQ(d_open((dir + "/rec").c_str(), "s"), 0);
    ASSERT_EQ(d_dbstat(0, 0, g_task_base, (int)sizeof g_task_base), 0);
    db_global.rlb_status = 0;
    g_errors.clear();
    unsigned char buf[512];
    memset(buf, 0xEE, sizeof buf);  /* the byte past a record is compared too */

    scan_and_read("shared first", ops->first(PERSON, 0), PERSON, 0);
    for (int i = 0; i < 3; i++)
      scan_and_read("shared next", ops->next(0), PERSON, 0);
    Rec changed = person("shared", 5);
    note("recwrite unlocked", d_recwrite(changed.data(), 0));
    scan_and_read("next after refusal", ops->next(0), PERSON, 0);
    note("read lock", d_reclock(PERSON, "r", 0));
    scan_and_read("next after lock", ops->next(0), PERSON, 0);
    scan_and_read("prev after lock", ops->prev(0), PERSON, 0);
    note("free", d_recfree(PERSON, 0));
    scan_and_read("next after free", ops->next(0), PERSON, 0);
    note("begin", d_trbegin("s"));
    note("write lock", d_reclock(PERSON, "w", 0));
    note("recwrite locked", d_recwrite(changed.data(), 0));
    scan_and_read("next in transaction", ops->next(0), PERSON, 0);
    note("abort", d_trabort());
    note("free after abort", d_recfree(PERSON, 0));
    scan_and_read("prev after abort", ops->prev(0), PERSON, 0);
    note("read after abort", ops->read(buf, 0), buf, Rec(PERSON, 0).size() + 1);
    full_scan(PET, 0, true);
    ASSERT_EQ(d_close(), 0);
    ASSERT_EQ(d_lockcomm(LMC_NONE), 0);
    ASSERT_EQ(d_dbuserid(""), 0);
  }

  /* The plain or the shared-mode scenario, through with. */
  void scenario(bool shared, const ScanOps *with)
  {
    if (shared)
      run_shared(with);
    else
      run(with);
  }

  /* Runs the scenario of the fixture through the model, the engine and the
   * model again (a first run raises the process's peaks, memory and open
   * files, for good, so that the two compared runs start alike) and compares
   * the engine's trace with the model's, call by call. */
  void compare_with_model(bool shared)
  {
    ASSERT_NO_FATAL_FAILURE(build());
    ASSERT_NO_FATAL_FAILURE(scenario(shared, &kModel));
    ASSERT_NO_FATAL_FAILURE(scenario(shared, &kEngine));
    std::vector<std::string> got = trace;
    ASSERT_NO_FATAL_FAILURE(scenario(shared, &kModel));
    std::vector<std::string> want = trace;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
      ASSERT_EQ(got[i], want[i]) << "call " << i;
  }
};

TEST_F(ScanModel, ScanAndReadMatchOneCacheAccessPerSlot)
{
  compare_with_model(false);
}

/* The same comparison in shared mode: the lock manager's refusals, the
 * pages a first lock drops and a transaction aborted between steps. */
TEST_F(ScanModel, SharedScanAndReadMatchOneCacheAccessPerSlot)
{
  compare_with_model(true);
}

}  // namespace
}  // namespace rectest
