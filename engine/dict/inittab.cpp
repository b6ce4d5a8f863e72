/*
 * inittab.cpp: the dictionary reader. Loads the ".dbd" files of the
 * databases being opened into the global dictionary tables, makes their
 * database-relative numbers global and resolves their file names (the
 * pass structure is described in dict.h).
 */
#include <string.h>
#include <strings.h>

#include "task.h"
#include "frame.h"
#include "dict.h"
#include "os/os.h"

/* Version strings this engine reads; exported (HYDB_API in dict.h, which
 * the definitions inherit). */
extern "C" const char *const compat_dbd[] = {"V3.00\x1a"};
extern "C" const int32_t size_compat = 1;

/* Header values in file order after the version bytes. */
enum { H_PAGE, H_FILES, H_RECS, H_FIELDS, H_SETS, H_MEMBERS, H_SORTS, H_KEYS,
       H_COUNT };

static int16_t get16(const unsigned char *p)
{
  int16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* Byte offset of each table in a dictionary with the header counts h, and
 * the file's expected total length (32-bit: the counts are at most 32767
 * each, so the sum stays far below 2^31). */
typedef struct DICT_LAYOUT {
  int32_t file_off, rec_off, fld_off, set_off, mem_off, sort_off, key_off;
  int32_t total;
} DICT_LAYOUT;

static void dict_layout(const int16_t *h, DICT_LAYOUT *l)
{
  l->file_off = DICT_HEADER_LEN;
  l->rec_off = l->file_off + DICT_DISK_FILE_LEN * h[H_FILES];
  l->fld_off = l->rec_off + (int32_t)sizeof(RECORD_DEF) * h[H_RECS];
  l->set_off = l->fld_off + (int32_t)sizeof(FIELD_DEF) * h[H_FIELDS];
  l->mem_off = l->set_off + (int32_t)sizeof(SET_DEF) * h[H_SETS];
  l->sort_off = l->mem_off + (int32_t)sizeof(MEMBER_DEF) * h[H_MEMBERS];
  l->key_off = l->sort_off + (int32_t)sizeof(SORT_DEF) * h[H_SORTS];
  l->total = l->key_off + (int32_t)sizeof(KEY_DEF) * h[H_KEYS];
}

/* Base name (db_path + db_name) and dictionary path of database i.
 * Returns 0 or -35 (raised). */
static int32_t dict_names(int32_t i, char *base, char *path)
{
  const DB_ENTRY *db = &db_global.db_table[i];
  size_t plen = strnlen(db->db_path, DB_PATH_LEN - 1);
  size_t nlen = strnlen(db->db_name, DB_NAME_LEN - 1);
  if (plen + nlen >= 260 || plen + nlen >= DICT_PATH_LEN)
    return dberr(S_NAMELEN);
  memcpy(base, db->db_path, plen);
  memcpy(base + plen, db->db_name, nlen);
  base[plen + nlen] = '\0';
  return con_dbd(path, base, get_element(db_global.dbdpath, i));
}

/* Reads and checks the header of dictionary path into h. Returns 0, -4,
 * -21, -946 (all raised) or the file layer's read status (raised; -914
 * also for a file shorter than its header's counts say). */
static int32_t read_header(const char *path, int16_t *h)
{
  int16_t fd = open_u(path);
  if (fd < 0)
    return dberr(S_INVDB);
  int32_t status = 0;
  unsigned char buf[DICT_HEADER_LEN];
  char version[DICT_VERSION_LEN + 1];
  int32_t size;
  int matched = 0;
  DICT_LAYOUT l;

  /* A file shorter than the header fails in the reads below with the file
   * layer's short-read status (-914). */
  size = os_filesize(fd);
  status = os_read(fd, buf, DICT_VERSION_LEN);
  if (status != 0)
    goto done;
  memcpy(version, buf, DICT_VERSION_LEN);
  version[DICT_VERSION_LEN] = '\0';
  for (int32_t v = 0; v < size_compat && !matched; v++)
    matched = strcmp(version, compat_dbd[v]) == 0;
  if (!matched) {
    status = S_INCOMPAT;
    goto done;
  }
  status = os_read(fd, buf + DICT_VERSION_LEN,
                   DICT_HEADER_LEN - DICT_VERSION_LEN);
  if (status != 0)
    goto done;
  for (int32_t k = 0; k < H_COUNT; k++)
    h[k] = get16(buf + DICT_OFF_PAGE_SIZE + 2 * k);
  if (h[H_FILES] > DICT_MAX_FILES) {
    status = S_ALIGNMENT;
    goto done;
  }
  for (int32_t k = H_FILES; k < H_COUNT; k++)
    if (h[k] < 0)
      status = S_INCOMPAT;
  if (h[H_PAGE] < DICT_MIN_PAGE_SIZE)
    status = S_INCOMPAT;
  if (status != 0)
    goto done;
  dict_layout(h, &l);
  /* Shorter than its header says: the tables cannot be read (a short read,
   * found before any table is read); longer: not a dictionary we wrote. */
  if (size < l.total)
    status = S_BADREAD;
  else if (size > l.total)
    status = S_INCOMPAT;
done:
  os_close(fd);
  return status != 0 ? dberr(status) : 0;
}

/* Adds n to a running 32-bit total that must stay a valid 16-bit table
 * index. Returns 0, or -21 when the tables of all open databases together
 * would exceed 32767 entries. */
static int32_t add_count(int32_t *total, int32_t n)
{
  if (*total + n > INT16_MAX)
    return S_INCOMPAT;
  *total += n;
  return 0;
}

/* Pass 1 for database i: header, version, first indexes and counts. */
static int32_t load_header(int32_t i)
{
  TASK *t = &db_global;
  DB_ENTRY *db = &t->db_table[i];
  char base[DICT_PATH_LEN];
  char path[DICT_PATH_LEN];
  int16_t h[H_COUNT];
  int32_t status = dict_names(i, base, path);
  if (status != 0)
    return status;
  status = read_header(path, h);
  if (status != 0)
    return status;

  db->db_page_size = h[H_PAGE];
  db->db_file_count = h[H_FILES];
  db->db_record_count = h[H_RECS];
  db->db_field_count = h[H_FIELDS];
  db->db_set_count = h[H_SETS];
  db->db_member_count = h[H_MEMBERS];
  db->db_sort_count = h[H_SORTS];
  db->db_key_count = h[H_KEYS];
  db->db_system_dba = 0;
  if (t->largest_page < h[H_PAGE])
    t->largest_page = h[H_PAGE];

  db->db_first_file = (int16_t)t->file_count;
  db->db_first_record = (int16_t)t->record_count;
  db->db_first_field = (int16_t)t->field_count;
  db->db_first_set = (int16_t)t->set_count;
  db->db_first_member = (int16_t)t->member_count;
  db->db_first_sort = (int16_t)t->sort_count;
  db->db_first_key = (int16_t)t->key_count;
  if (add_count(&t->file_count, h[H_FILES]) != 0 ||
      add_count(&t->record_count, h[H_RECS]) != 0 ||
      add_count(&t->field_count, h[H_FIELDS]) != 0 ||
      add_count(&t->set_count, h[H_SETS]) != 0 ||
      add_count(&t->member_count, h[H_MEMBERS]) != 0 ||
      add_count(&t->sort_count, h[H_SORTS]) != 0 ||
      add_count(&t->key_count, h[H_KEYS]) != 0)
    return dberr(S_INCOMPAT);
  return 0;
}

/* Reads count entries of size bytes at offset into dest (nothing when
 * count is 0). Returns 0 or the file layer's status. */
static int32_t read_table(int16_t fd, int32_t offset, void *dest,
                          int32_t count, int32_t size)
{
  if (count == 0)
    return 0;
  return os_pread(fd, offset, dest, count * size);
}

/* Copies the on-disk file table in buf into the database's FILE_DEFs.
 * Returns 0 or -21 (name not terminated inside its 48 bytes). */
static int32_t copy_files(const DB_ENTRY *db, const unsigned char *buf)
{
  TASK *t = &db_global;
  for (int32_t f = 0; f < db->db_file_count; f++) {
    const unsigned char *e = buf + DICT_DISK_FILE_LEN * f;
    FILE_DEF *fd = &t->file_table[db->db_first_file + f];
    const char *name = (const char *)e + DICT_DISK_FILE_NAME;
    size_t len = strnlen(name, DICT_DISK_NAME_LEN);
    if (len == 0 || len == DICT_DISK_NAME_LEN)
      return S_INCOMPAT;
    memset(fd->file_name, 0, sizeof fd->file_name);
    memcpy(fd->file_name, name, len);
    fd->file_desc = get16(e + DICT_DISK_FILE_DESC);
    fd->file_state = (char)e[DICT_DISK_FILE_STATE];
    fd->file_type = (char)e[DICT_DISK_FILE_TYPE];
    fd->file_slots = get16(e + DICT_DISK_FILE_SLOTS);
    fd->file_slot_size = get16(e + DICT_DISK_FILE_SLOT_SIZE);
    fd->file_page_size = get16(e + DICT_DISK_FILE_PAGE_SIZE);
    fd->file_flags = (int16_t)(get16(e + DICT_DISK_FILE_FLAGS) & ~FILE_FLAG_SYNC_FAILED);
  }
  return 0;
}

/* Reads the tables of database i into place. Returns 0, -4, -21 (raised)
 * or the file layer's status (raised). */
static int32_t load_tables(int32_t i, const char *path, unsigned char *buf)
{
  TASK *t = &db_global;
  DB_ENTRY *db = &t->db_table[i];
  int16_t h[H_COUNT] = {db->db_page_size, db->db_file_count,
                        db->db_record_count, db->db_field_count,
                        db->db_set_count, db->db_member_count,
                        db->db_sort_count, db->db_key_count};
  DICT_LAYOUT l;
  dict_layout(h, &l);
  int16_t fd = open_u(path);
  if (fd < 0)
    return dberr(S_INVDB);
  int32_t status = read_table(fd, l.file_off, buf, db->db_file_count,
                              DICT_DISK_FILE_LEN);
  if (status == 0)
    status = copy_files(db, buf);
  if (status == 0)
    status = read_table(fd, l.rec_off, t->record_table + db->db_first_record,
                        db->db_record_count, sizeof(RECORD_DEF));
  if (status == 0)
    status = read_table(fd, l.fld_off, t->field_table + db->db_first_field,
                        db->db_field_count, sizeof(FIELD_DEF));
  if (status == 0)
    status = read_table(fd, l.set_off, t->set_table + db->db_first_set,
                        db->db_set_count, sizeof(SET_DEF));
  if (status == 0)
    status = read_table(fd, l.mem_off, t->member_table + db->db_first_member,
                        db->db_member_count, sizeof(MEMBER_DEF));
  if (status == 0)
    status = read_table(fd, l.sort_off, t->sort_table + db->db_first_sort,
                        db->db_sort_count, sizeof(SORT_DEF));
  if (status == 0)
    status = read_table(fd, l.key_off, t->key_table + db->db_first_key,
                        db->db_key_count, sizeof(KEY_DEF));
  os_close(fd);
  return status != 0 ? dberr(status) : 0;
}

/* Resolves the file names of database i against its directory and the
 * i-th element of dbfpath. Returns 0 or -35 (raised). */
static int32_t resolve_files(int32_t i, const char *base)
{
  TASK *t = &db_global;
  DB_ENTRY *db = &t->db_table[i];
  if (db->db_path[0] == '\0' && t->dbfpath[0] == '\0')
    return 0;
  for (int32_t f = 0; f < db->db_file_count; f++) {
    FILE_DEF *fd = &t->file_table[db->db_first_file + f];
    /* get_element's buffer is static: fetch it per file, after remfile. */
    int32_t status = con_dbf(fd->file_name, fd->file_name, base,
                             get_element(t->dbfpath, i));
    if (status != 0)
      return status;
  }
  return 0;
}

static int is_key_field(const FIELD_DEF *f)
{
  return f->fld_key != 'n';
}

/* Makes the entries of database i global (steps g-i of the load); keyno is
 * the running key number, raised by the database's key fields. */
static void make_global(int32_t i, int32_t *keyno)
{
  TASK *t = &db_global;
  DB_ENTRY *db = &t->db_table[i];
  const int16_t ff = db->db_first_file, fr = db->db_first_record,
                fl = db->db_first_field, fs = db->db_first_set,
                fm = db->db_first_member, ft = db->db_first_sort,
                fk = db->db_first_key;

  for (int32_t r = fr; r < fr + db->db_record_count; r++) {
    RECORD_DEF *rec = &t->record_table[r];
    rec->rec_file = (int16_t)(rec->rec_file + ff);
    rec->rec_first_field = (int16_t)(rec->rec_first_field + fl);
    if (rec->rec_flags & REC_FLAG_STAMPED)
      t->records_stamped = 1;
  }
  int32_t keys = 0;
  for (int32_t f = fl; f < fl + db->db_field_count; f++) {
    FIELD_DEF *fld = &t->field_table[f];
    fld->fld_rec = (int16_t)(fld->fld_rec + fr);
    if (is_key_field(fld)) {
      fld->fld_keyno = (int16_t)(fld->fld_keyno + *keyno);
      fld->fld_keyfile = (int16_t)(fld->fld_keyfile + ff);
      keys++;
    }
    if (fld->fld_type == 'k')
      fld->fld_offset = (int16_t)(fld->fld_offset + fk);
  }
  *keyno += keys;
  for (int32_t s = fs; s < fs + db->db_set_count; s++) {
    SET_DEF *set = &t->set_table[s];
    set->set_owner = (int16_t)(set->set_owner + fr);
    set->set_first_member = (int16_t)(set->set_first_member + fm);
    if (set->set_flags & SET_FLAG_STAMPED)
      t->sets_stamped = 1;
  }
  for (int32_t m = fm; m < fm + db->db_member_count; m++) {
    MEMBER_DEF *mem = &t->member_table[m];
    mem->mem_rec = (int16_t)(mem->mem_rec + fr);
    mem->mem_first_sort = (int16_t)(mem->mem_first_sort + ft);
  }
  for (int32_t s = ft; s < ft + db->db_sort_count; s++) {
    SORT_DEF *srt = &t->sort_table[s];
    srt->sort_field = (int16_t)(srt->sort_field + fl);
    srt->sort_set = (int16_t)(srt->sort_set + fs);
  }
  for (int32_t k = fk; k < fk + db->db_key_count; k++) {
    KEY_DEF *kd = &t->key_table[k];
    kd->kd_field = (int16_t)(kd->kd_field + fl);
    kd->kd_component = (int16_t)(kd->kd_component + fl);
  }
}

/* Pass 2 for database i. */
static int32_t load_database(int32_t i, unsigned char *buf, int32_t *keyno)
{
  TASK *t = &db_global;
  DB_ENTRY *db = &t->db_table[i];
  char base[DICT_PATH_LEN];
  char path[DICT_PATH_LEN];
  int32_t status = dict_names(i, base, path);
  if (status != 0)
    return status;
  int probe = strcasecmp(db->db_name, "db_probe") == 0;

  status = load_tables(i, path, buf);
  if (status != 0)
    return status;
  if (*keyno > INT16_MAX)
    return dberr(S_INCOMPAT);
  db->db_first_keyno = (int16_t)*keyno;
  status = resolve_files(i, base);
  if (status != 0)
    return status;
  if (probe)
    for (int32_t f = 0; f < db->db_file_count; f++)
      t->file_table[db->db_first_file + f].file_flags |=
          FILE_FLAG_PROBE | FILE_FLAG_PRIVATE;
  make_global(i, keyno);

  /* The invariants of dict.h must hold before anything (the alignment hook
   * included) walks the tables by their numbers. */
  status = dict_validate(i);
  if (status != 0)
    return status;
  for (int32_t f = 0; f < db->db_file_count; f++) {
    const FILE_DEF *fd = &t->file_table[db->db_first_file + f];
    if (t->largest_page < fd->file_page_size)
      t->largest_page = fd->file_page_size;
  }
  if ((t->options & ALIGNMENT_CHECK) && check_alignment != NULL) {
    status = check_alignment(i);
    /* A replaced hook may fail without raising: its result still counts. */
    if (status != 0)
      return db_status != 0 ? db_status : status;
  }
  return 0;
}

/* Number of key fields among the first n fields of the global table: the
 * key number the next database's first key field gets. */
static int32_t key_fields_before(int32_t n)
{
  int32_t keys = 0;
  for (int32_t f = 0; f < n; f++)
    if (is_key_field(&db_global.field_table[f]))
      keys++;
  return keys;
}

int32_t inittab(void)
{
  TASK *t = &db_global;
  unsigned char *buf = NULL;
  int32_t status = 0;
  int32_t keyno;
  int32_t most_files = 0;

  /* The first databases of the task start the stamp flags afresh, however
   * many of them one open names. */
  if (t->prev_db_count == 0) {
    t->records_stamped = 0;
    t->sets_stamped = 0;
  }
  for (int32_t i = t->prev_db_count; i < t->db_count; i++) {
    t->cur_db_entry = &t->db_table[i];
    status = load_header(i);
    if (status != 0)
      goto done;
    if (most_files < t->db_table[i].db_file_count)
      most_files = t->db_table[i].db_file_count;
  }
  status = alloc_dict();
  if (status != 0)
    goto done;
  keyno = key_fields_before(t->prev_field_count);
  buf = (unsigned char *)d_alloc((size_t)DICT_DISK_FILE_LEN *
                                 (size_t)(most_files > 0 ? most_files : 1));
  if (buf == NULL) {
    status = dberr(S_NOMEMORY);
    goto done;
  }
  for (int32_t i = t->prev_db_count; i < t->db_count; i++) {
    t->cur_db_entry = &t->db_table[i];
    status = load_database(i, buf, &keyno);
    if (status != 0)
      goto done;
  }
done:
  d_free((void **)&buf);
  db_status = status;
  return status;
}
