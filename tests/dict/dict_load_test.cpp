/*
 * Loading dictionaries through inittab as open calls it: tables, global
 * numbering, file names, currency and the descriptor map.
 */
#include "dict_fixture.h"

#include <unistd.h>

namespace {

using DictLoad = DictTest;

TEST_F(DictLoad, SoundDictionaryFillsEveryTable)
{
  put("shop", dbd::sample_shop());
  ASSERT_EQ(load_here({"shop"}), 0);
  const TASK *t = &db_global;
  const DB_ENTRY *db = &t->db_table[0];

  EXPECT_EQ(t->file_count, 2);
  EXPECT_EQ(t->record_count, 3);
  EXPECT_EQ(t->field_count, 6);
  EXPECT_EQ(t->set_count, 2);
  EXPECT_EQ(t->member_count, 2);
  EXPECT_EQ(t->sort_count, 1);
  EXPECT_EQ(t->key_count, 2);
  EXPECT_EQ(db->db_page_size, 512);
  EXPECT_EQ(t->largest_page, 512);
  EXPECT_EQ(db->db_first_keyno, 0);

  /* File names resolved against the database's directory. */
  EXPECT_EQ(std::string(t->file_table[0].file_name), path("shop.d01"));
  EXPECT_EQ(t->file_table[1].file_type, 'k');
  EXPECT_EQ(t->file_table[1].file_slots, 16);
  EXPECT_EQ(t->file_table[1].file_slot_size, 30);
  EXPECT_EQ(t->file_table[0].file_state, 'c');

  /* Tables read straight into place. */
  EXPECT_EQ(t->field_table[5].fld_type, 'k');
  EXPECT_EQ(t->field_table[5].fld_len, 6);
  EXPECT_EQ(t->key_table[1].kd_offset, 4);
  EXPECT_EQ(t->set_table[1].set_order, 'a');

  /* The system record (record 0, file 0) owns set 0: slot 1 of file 0 is
   * its current owner and the database's current record. */
  EXPECT_EQ(db->db_system_dba, 1u);
  EXPECT_EQ(t->cur_owner[0], 1u);
  EXPECT_EQ(t->cur_owner[1], 0u);
  EXPECT_EQ(t->cur_member[0], 0u);
  EXPECT_EQ(t->cur_record, 1u);
  EXPECT_EQ(t->cur_db, 0);
  EXPECT_EQ(t->selected_db, 0);
  EXPECT_EQ(t->cur_db_entry, &t->db_table[0]);
  EXPECT_EQ(t->cur_scan, &t->scan_table[0]);
  EXPECT_EQ(t->scan_table[0].scan_type, -1);

  /* customer is timestamped, no set is. */
  EXPECT_EQ(t->records_stamped, 1);
  EXPECT_EQ(t->sets_stamped, 0);
  EXPECT_NE(t->owner_stamp, nullptr);
  EXPECT_NE(t->member_stamp, nullptr);
  EXPECT_EQ(t->set_stamp, nullptr);

  /* Per-file statistics and the descriptor map exist. */
  ASSERT_NE(t->file_stats, nullptr);
  const unsigned char *stats = (const unsigned char *)t->file_stats;
  for (int i = 0; i < 2 * FILE_STATS_LEN; i++)
    ASSERT_EQ(stats[i], 0);
  ASSERT_NE(t->fd_map, nullptr);
  const int32_t *words = (const int32_t *)t->fd_map;
  for (int k = 0; k <= t->fd_map_top; k++)
    EXPECT_EQ(words[2 * k + 1], -1);
}

TEST_F(DictLoad, NoSetsLeavesSetTablesNull)
{
  dbd::Dbd d;
  d.files = {{"plain.d01", 'd', 10, 10, 512, 0}};
  d.recs = {{0, 10, 6, 0, 1, 0}};
  d.flds = {{'n', 'i', 4, 0, 0, 0, 0, 0, 6, 0, 0}};
  put("plain", d);
  ASSERT_EQ(load_here({"plain"}), 0);
  const TASK *t = &db_global;
  EXPECT_EQ(t->set_table, nullptr);
  EXPECT_EQ(t->member_table, nullptr);
  EXPECT_EQ(t->sort_table, nullptr);
  EXPECT_EQ(t->key_table, nullptr);
  EXPECT_EQ(t->cur_owner, nullptr);
  EXPECT_EQ(t->cur_member, nullptr);
  EXPECT_EQ(t->db_table[0].db_system_dba, 0u);
  EXPECT_EQ(t->cur_record, 0u);
}

/* The numbers of a second database are global and continue after the
 * first's, whether both come in one load or one after the other. */
static void expect_stock_after_shop(const TASK *t)
{
  const DB_ENTRY *db = &t->db_table[1];
  EXPECT_EQ(db->db_first_file, 2);
  EXPECT_EQ(db->db_first_record, 3);
  EXPECT_EQ(db->db_first_field, 6);
  EXPECT_EQ(db->db_first_set, 2);
  EXPECT_EQ(db->db_first_member, 2);
  EXPECT_EQ(db->db_first_sort, 1);
  EXPECT_EQ(db->db_first_key, 2);
  EXPECT_EQ(db->db_first_keyno, 3);  /* shop has three key fields */
  EXPECT_EQ(t->file_count, 5);
  EXPECT_EQ(t->largest_page, 1024);

  const RECORD_DEF *lot = &t->record_table[4];
  EXPECT_EQ(lot->rec_file, 4);
  EXPECT_EQ(lot->rec_first_field, 8);
  const FIELD_DEF *sku = &t->field_table[6], *batch = &t->field_table[8];
  EXPECT_EQ(sku->fld_rec, 3);
  EXPECT_EQ(sku->fld_keyno, 3);
  EXPECT_EQ(sku->fld_keyfile, 3);
  EXPECT_EQ(batch->fld_keyno, 4);
  /* non-key fields keep their key file and number as stored */
  EXPECT_EQ(t->field_table[7].fld_keyfile, 0);
  EXPECT_EQ(t->set_table[2].set_owner, 3);
  EXPECT_EQ(t->set_table[2].set_first_member, 2);
  EXPECT_EQ(t->member_table[2].mem_rec, 4);
  EXPECT_EQ(t->member_table[2].mem_first_sort, 1);
  EXPECT_EQ(t->sets_stamped, 1);
  /* shop's entries are untouched */
  EXPECT_EQ(t->field_table[5].fld_offset, 0);
  EXPECT_EQ(t->key_table[0].kd_field, 5);
  EXPECT_EQ(std::string(t->file_table[2].file_name).substr(
                std::string(t->file_table[2].file_name).rfind('/') + 1),
            "stock.d01");
}

TEST_F(DictLoad, TwoDatabasesInOneLoad)
{
  put("shop", dbd::sample_shop());
  put("stock", dbd::sample_stock());
  ASSERT_EQ(load_here({"shop", "stock"}), 0);
  expect_stock_after_shop(&db_global);
  /* the first new database is selected */
  EXPECT_EQ(db_global.cur_db, 0);
  EXPECT_EQ(db_global.cur_record, 1u);
}

TEST_F(DictLoad, SecondDatabaseAddedLater)
{
  put("shop", dbd::sample_shop());
  put("stock", dbd::sample_stock());
  ASSERT_EQ(load_here({"shop"}), 0);
  TASK *t = &db_global;
  t->cur_owner[1] = 0x01000007u;  /* currency of the first database */
  t->cur_record = 0x00000005u;
  t->record_stamp = 77;
  ASSERT_EQ(load_here({"stock"}), 0);
  expect_stock_after_shop(t);
  EXPECT_EQ(t->cur_owner[0], 1u);
  EXPECT_EQ(t->cur_owner[1], 0x01000007u);
  EXPECT_EQ(t->cur_owner[2], 0u);     /* stock has no system record */
  /* the first database keeps its current record; the new one is current */
  EXPECT_EQ(t->db_table[0].db_saved_record, 5u);
  EXPECT_EQ(t->db_table[0].db_saved_stamp, 77u);
  EXPECT_EQ(t->cur_db, 1);
  EXPECT_EQ(t->selected_db, 1);
  EXPECT_EQ(t->cur_record, 0u);
  EXPECT_EQ(t->prev_file_count, 2);
  EXPECT_EQ(t->prev_field_count, 6);
  /* the stamp tables now cover the new sets */
  EXPECT_NE(t->set_stamp, nullptr);
}

TEST_F(DictLoad, FailedLaterLoadKeepsEarlierEntries)
{
  put("shop", dbd::sample_shop());
  dbd::Dbd bad = dbd::sample_stock();
  bad.recs[1].file = 1;             /* a record in a key file */
  put("bad", bad);
  ASSERT_EQ(load_here({"shop"}), 0);
  TASK *t = &db_global;
  std::vector<FIELD_DEF> fields(t->field_table, t->field_table + 6);
  std::vector<FILE_DEF> files(t->file_table, t->file_table + 2);
  EXPECT_EQ(load_here({"bad"}), S_INCOMPAT);
  EXPECT_EQ(memcmp(fields.data(), t->field_table, 6 * sizeof(FIELD_DEF)), 0);
  EXPECT_EQ(memcmp(files.data(), t->file_table, 2 * sizeof(FILE_DEF)), 0);
  EXPECT_EQ(t->cur_owner[0], 1u);
  EXPECT_EQ(t->db_table[0].db_system_dba, 1u);
}

TEST_F(DictLoad, DictionaryPathListPerDatabase)
{
  /* dbdpath "a;b" with three databases: the first dictionary comes from a,
   * the second from b, the third is found by its name alone. */
  ASSERT_EQ(mkdir(path("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("b").c_str(), 0700), 0);
  put("a/one", dbd::sample_shop("one"));
  put("b/two", dbd::sample_stock("two"));
  put("three", dbd::sample_stock("three"));
  snprintf(db_global.dbdpath, sizeof db_global.dbdpath, "%s;%s",
           path("a").c_str(), path("b").c_str());
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  int32_t status = load({"one", "two", "three"});
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(db_global.db_count, 3);
  EXPECT_STREQ(db_global.file_table[0].file_name, "one.d01");
  EXPECT_STREQ(db_global.file_table[5].file_name, "three.d01");

  /* A single element without ";" serves every database. */
  free_all();
  put("a/two", dbd::sample_stock("two"));
  put("a/three", dbd::sample_stock("three"));
  snprintf(db_global.dbdpath, sizeof db_global.dbdpath, "%s",
           path("a").c_str());
  EXPECT_EQ(load({"one", "two", "three"}), 0);

  /* With "a;b" the third database has no element: found by name alone,
   * and it is not in the working directory now. */
  free_all();
  snprintf(db_global.dbdpath, sizeof db_global.dbdpath, "%s;%s",
           path("a").c_str(), path("b").c_str());
  EXPECT_EQ(load({"one", "two", "three"}), S_INVDB);
}

TEST_F(DictLoad, FilePathsFollowDirectoryAndFilePath)
{
  put("shop", dbd::sample_shop());
  /* dbfpath element i prefixes the files of database i... */
  snprintf(db_global.dbfpath, sizeof db_global.dbfpath, "/data/x");
  snprintf(db_global.dbdpath, sizeof db_global.dbdpath, "%s", dir.c_str());
  ASSERT_EQ(load({"shop"}), 0);
  EXPECT_STREQ(db_global.file_table[0].file_name, "/data/x/shop.d01");

  /* ...but a database opened under an absolute directory keeps its files
   * there, whatever dbfpath says. */
  free_all();
  ASSERT_EQ(load({path("shop")}), 0);
  EXPECT_EQ(std::string(db_global.file_table[1].file_name), path("shop.k01"));

  /* An absolute file name in the dictionary stays as it is. */
  free_all();
  dbd::Dbd d = dbd::sample_shop();
  d.files[0].name = "/abs/shop.d01";
  put("shop", d);
  ASSERT_EQ(load({path("shop")}), 0);
  EXPECT_STREQ(db_global.file_table[0].file_name, "/abs/shop.d01");
}

TEST_F(DictLoad, ProbeDatabaseFilesArePrivate)
{
  put("DB_Probe", dbd::sample_stock());
  ASSERT_EQ(load_here({"DB_Probe"}), 0);
  for (int f = 0; f < db_global.file_count; f++)
    EXPECT_EQ(db_global.file_table[f].file_flags & 0x28, 0x28);
}

struct VersionCase {
  const char *name;
  std::string bytes;
  int32_t want;
};

TEST_F(DictLoad, VersionBytesMustMatch)
{
  const VersionCase cases[] = {
      {"exact", std::string("V3.00\x1a", 6), 0},
      {"no eof byte", std::string("V3.00\0", 6), S_INCOMPAT},
      {"older", std::string("V2.00\x1a", 6), S_INCOMPAT},
      {"blank", std::string(6, ' '), S_INCOMPAT},
      {"lower case", std::string("v3.00\x1a", 6), S_INCOMPAT},
  };
  for (const VersionCase &c : cases) {
    SCOPED_TRACE(c.name);
    free_all();
    dbd::Dbd d = dbd::sample_shop();
    d.version = c.bytes;
    put("shop", d);
    EXPECT_EQ(load_here({"shop"}), c.want);
  }
}

TEST_F(DictLoad, MissingDictionaryAndLongNames)
{
  EXPECT_EQ(load_here({"absent"}), S_INVDB);
  free_all();
  put("shop", dbd::sample_shop());
  snprintf(db_global.dbdpath, sizeof db_global.dbdpath, "%s/",
           (dir + "/" + std::string(240, 'x')).c_str());
  EXPECT_EQ(load({"shop"}), S_NAMELEN);
}

}  // namespace
