// The FAT library under random work: thousands of operations checked
// against a model of the expected tree (the volume then passes the
// independent checker), power cuts at random points (what was closed before
// the cut survives the library's own repair, which leaves a volume the
// independent checker finds clean), and damaged images (every call
// returns, in bounded time, without touching memory it should not).
//
// KORVANE_SOAK=1 runs many more seeds and operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/fat/fat.h"
#include "tests/unit/test_fat_disk.h"

namespace {

// Only the first character counts, so "1" and "10" both ask for the long run, while an unset or
// empty variable gives the short one.
bool soak() {
    const char *s = getenv("KORVANE_SOAK");
    return s != nullptr && s[0] == '1';
}

struct kind_t {
    const char *name;
    uint8_t fmt;
    uint64_t bytes;
};

// The volume size has to suit the format. For fat32, 36 MiB is 73728 sectors of 512 bytes, which
// leaves room for the 65525 clusters FAT32 needs when a cluster is one sector.
const kind_t kinds[] = {
    {"fat12", FAT_FORMAT_FAT12, 2 << 20},
    {"fat16", FAT_FORMAT_FAT16, 8 << 20},
    {"fat32", FAT_FORMAT_FAT32, 36 << 20},
    {"exfat", FAT_FORMAT_EXFAT, 6 << 20},
};

bool is_exfat(const kind_t &k) {
    return k.fmt == FAT_FORMAT_EXFAT;
}

// Runs the independent checker on a saved image: 0 when it is clean.
int check_image(const kind_t &k, const test_disk_t &disk, const std::string &tag, bool repair, std::string *out) {
    std::string path = test_disk_save(disk, tag);
    std::string cmd = is_exfat(k) ? std::string("fsck.exfat ") + (repair ? "-y " : "-n ") + path
                                  : std::string("fsck.fat ") + (repair ? "-a " : "-n ") + path;
    int rc = test_run(cmd, out);
    // A repairing checker changes the file, not the RAM disk, so the file is read back into the
    // caller's disk. The cast away from const is sound because the callers pass disks that are not
    // const themselves. Only the bytes are replaced; write budget and counters stay as they were.
    if (repair) {
        test_disk_t fixed = test_disk_load(path, disk.ss);
        const_cast<test_disk_t &>(disk).data = fixed.data;
    }
    std::remove(path.c_str());
    return rc;
}

bool have_checker(const kind_t &k) {
    return test_have_tool(is_exfat(k) ? "fsck.exfat" : "fsck.fat");
}

// Works on single bytes, so the bytes of multi-byte UTF-8 letters keep their values in the default
// locale. That is enough for the names used here, because each non-ASCII name in the pool has a
// single spelling.
std::string lower(const std::string &s) {
    std::string r = s;
    for (char &c : r) {
        c = (char)tolower((unsigned char)c);
    }
    return r;
}

// The expected tree: keys are paths folded to lower case, values the names
// as last written and the contents of files.
struct model_t {
    struct node_t {
        std::string path;  // as written
        bool dir;
        std::vector<uint8_t> data;
    };
    std::map<std::string, node_t> nodes;  // folded path -> node; "" is the root

    model_t() { nodes[""] = {"", true, {}}; }
    // "dir/a/b" gives "dir/a", and a name without a slash gives "", the key of the root.
    static std::string parent(const std::string &key) {
        size_t slash = key.rfind('/');
        return slash == std::string::npos ? "" : key.substr(0, slash);
    }
    bool exists(const std::string &key) const { return nodes.count(key) != 0; }
    bool is_dir(const std::string &key) const {
        auto it = nodes.find(key);
        return it != nodes.end() && it->second.dir;
    }
    // The slash in the prefix keeps neighbours apart: "dir2" does not count as a child of "dir".
    // The scan looks at keys alone, so a key that is not in the model also counts as empty.
    bool empty_dir(const std::string &key) const {
        std::string prefix = key + "/";
        for (const auto &n : nodes) {
            if (n.first.compare(0, prefix.size(), prefix) == 0) {
                return false;
            }
        }
        return true;
    }
    // With dirs true the result holds at least the root. With dirs false it can be empty, which
    // callers must test before they pick from it.
    std::vector<std::string> keys(bool dirs) const {
        std::vector<std::string> r;
        for (const auto &n : nodes) {
            if (n.second.dir == dirs) {
                r.push_back(n.first);
            }
        }
        return r;
    }
    // Every node but the root.
    std::vector<std::string> all_keys() const {
        std::vector<std::string> r;
        for (const auto &n : nodes) {
            if (!n.first.empty()) {
                r.push_back(n.first);
            }
        }
        return r;
    }
};

// A small pool makes random names hit existing entries often. "Alpha" and "ALPHA" fold to one key,
// so using the second after the first must find the same entry on the volume.
const char *const pool[] = {
    "a", "B", "Alpha", "ALPHA", "long file name number one.txt", "data.bin", "x.y.z", "READ ME",
    "Ünïcödé", "日本", "very_long_name_that_goes_on_and_on_and_on_for_a_while_0123456789", "dir", "Dir2", "s.t",
};

// Ties one volume to its model: step() changes both and verify() compares them. The volume record
// is set up with the address of the disk member, so a runner must stay where it was built. The
// kind is held by reference and must outlive the runner.
struct runner_t {
    const kind_t &kind;
    std::mt19937 rng;
    test_disk_t disk;
    fat_fs_t fs;
    model_t model;
    int ops = 0;
    // Paths (folded) whose content is on the volume for good: written and
    // closed, and not touched since.
    std::map<std::string, std::vector<uint8_t>> durable;

    // The checks here are EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow. A failed format or mount therefore shows up again in the first
    // steps.
    runner_t(const kind_t &k, uint32_t seed) : kind(k), rng(seed), disk(512, k.bytes) {
        test_fs_init(&fs, &disk);
        fat_mkfs_parm_t opt = {};
        opt.fmt = (uint8_t)(k.fmt | FAT_FORMAT_SFD);
        uint8_t work[512];
        EXPECT_EQ(f_mkfs(&fs, &opt, work, sizeof work), FAT_OK);
        EXPECT_EQ(f_mount(&fs), FAT_OK);
    }
    ~runner_t() { f_unmount(&fs); }

    // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap to 4294967295 and the result would
    // index far outside the caller's list.
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    // i * 7 repeats every 256 bytes, so by itself it would make all sectors of a file alike.
    // Adding i >> 9 raises the bytes by one per 512: with base 0, byte 0 is 0 and byte 512 is 1. A
    // sector stored in the wrong place then shows in the comparison.
    std::vector<uint8_t> content(size_t n) {
        std::vector<uint8_t> v(n);
        uint8_t base = (uint8_t)pick(256);
        for (size_t i = 0; i < n; i++) {
            v[i] = (uint8_t)(base + i * 7 + (i >> 9));
        }
        return v;
    }

    size_t random_size() {
        uint32_t cb = fs.csize * fs.ssize;
        switch (pick(6)) {
        case 0:
            return 0;
        case 1:
            return pick(100);
        case 2:
            // Lands on or next to a cluster boundary. With 512-byte clusters and a first draw of
            // 1, the sizes are 1023, 1024 or 1025.
            return cb * (1 + pick(3)) + pick(3) - 1;
        case 3:
            return pick(20000);
        default:
            return pick(3000);
        }
    }

    // A random existing directory and a random name in it.
    std::string random_dir() {
        std::vector<std::string> dirs = model.keys(true);
        // The root is in the list from the model's constructor on, so the list has an entry to
        // pick.
        return dirs[pick((uint32_t)dirs.size())];
    }
    // The key must be in the model: operator[] would otherwise add an empty node, which verify()
    // would then look for on the volume.
    std::string display(const std::string &key) { return model.nodes[key].path; }
    std::string join(const std::string &dir_key, const std::string &name) {
        return dir_key.empty() ? name : display(dir_key) + "/" + name;
    }
    static int depth(const std::string &key) { return key.empty() ? 0 : 1 + (int)std::count(key.begin(), key.end(), '/'); }

    // step() calls this before it touches the volume, so an operation cut short has already given
    // up its claim on the file. Files below a directory go too. A refused operation does not put
    // them back, which only means fewer files to check later.
    void forget_subtree(const std::string &key) {
        std::string prefix = key + "/";
        for (auto it = durable.begin(); it != durable.end();) {
            if (it->first == key || it->first.compare(0, prefix.size(), prefix) == 0) {
                it = durable.erase(it);
            } else {
                ++it;
            }
        }
    }

    // One random operation: false when the volume gave an unexpected result
    // (msg says which).
    bool step(std::string *msg) {
        ops++;
        std::string dir = random_dir();
        std::string name = pool[pick(sizeof pool / sizeof pool[0])];
        std::string path = join(dir, name);
        std::string key = dir.empty() ? lower(name) : dir + "/" + lower(name);
        std::string abs = "/" + path;
        fat_result_t res;
        fat_result_t want;
        uint32_t op = pick(100);
        // Keep a quarter of the volume free so that every write fits.
        uint32_t free_clusters;
        // n_fatent counts two entries that are no clusters, hence the subtraction. Draws below 62
        // are the ones that create, modify or rename; they become 62 to 74, exactly the range of
        // the remove branch.
        if (disk.write_budget != 0 && f_getfree(&fs, &free_clusters) == FAT_OK &&
            free_clusters < (fs.n_fatent - 2) / 4 && op < 62) {
            op = 62 + pick(13);
        }
        char buf[160];
        // Captures abs by reference, so the message names the path the branch finally chose, not
        // the one drawn at the start. Text beyond the buffer is cut off.
        auto fail = [&](const char *what, fat_result_t got, fat_result_t expected) {
            snprintf(buf, sizeof buf, "op %d %s %s: got %d, expected %d", ops, what, abs.c_str(), got, expected);
            *msg = buf;
            return false;
        };
        if (op < 30) {
            // Create or replace a file.
            want = model.is_dir(key) ? FAT_DENIED : FAT_OK;
            forget_subtree(key);
            std::vector<uint8_t> data = content(random_size());
            fat_file_t f;
            res = f_open(&fs, &f, abs.c_str(), FAT_WRITE | FAT_CREATE_ALWAYS);
            if (res != want) {
                return fail("create", res, want);
            }
            // A refusal that was expected, here creating a file over a directory, is a success for
            // the test and leaves the model as it is.
            if (res != FAT_OK) {
                return true;
            }
            uint32_t n;
            res = f_write(&f, data.data(), (uint32_t)data.size(), &n);
            fat_result_t cres = f_close(&f);
            if (res != FAT_OK || n != data.size() || cres != FAT_OK) {
                return fail("write", res != FAT_OK ? res : cres, FAT_OK);
            }
            // An existing file keeps the spelling it was first created with: writing "ALPHA" over
            // "Alpha" replaces the content but not the name, and verify() compares names exactly.
            if (!model.exists(key)) {
                model.nodes[key] = {path, false, {}};
            }
            model.nodes[key].data = data;
            // Set only after f_close() has succeeded, because the power cut test demands these
            // bytes back after the cut.
            durable[key] = data;
        } else if (op < 50) {
            // Append, or write somewhere (maybe past the end), or cut.
            std::vector<std::string> files = model.keys(false);
            if (files.empty()) {
                return true;
            }
            key = files[pick((uint32_t)files.size())];
            abs = "/" + display(key);
            forget_subtree(key);
            std::vector<uint8_t> &data = model.nodes[key].data;
            fat_file_t f;
            // 0 appends, 1 writes at a random position, 2 cuts the file at a random position. The
            // position can lie up to 2999 bytes past the end.
            uint32_t kind_of = pick(3);
            res = f_open(&fs, &f, abs.c_str(), kind_of == 0 ? FAT_WRITE | FAT_OPEN_APPEND : FAT_WRITE);
            if (res != FAT_OK) {
                return fail("open", res, FAT_OK);
            }
            uint64_t pos = kind_of == 0 ? data.size() : pick((uint32_t)data.size() + 3000);
            if (kind_of != 0) {
                res = f_lseek(&f, (int64_t)pos);
            }
            uint32_t n = 0;
            if (res == FAT_OK && kind_of == 2) {
                res = f_truncate(&f);
                // A cut past the end makes the file longer, and the model expects zeros in the
                // added part.
                data.resize(pos, 0);
            } else if (res == FAT_OK) {
                std::vector<uint8_t> more = content(random_size());
                res = f_write(&f, more.data(), (uint32_t)more.size(), &n);
                // The quarter kept free should let the whole write fit, so a short count is
                // treated as a failure even when the call itself reports success.
                if (res == FAT_OK && n != more.size()) {
                    res = FAT_DENIED;
                }
                // Covers a gap as well. With 100 bytes in the file and 10 written at 2500, the
                // model grows to 2510 and bytes 100 to 2499 must read as zero. An empty write
                // after such a seek still leaves the file 2500 bytes long.
                if (data.size() < pos + more.size()) {
                    data.resize(pos + more.size(), 0);
                }
                std::copy(more.begin(), more.end(), data.begin() + (ptrdiff_t)pos);
            }
            fat_result_t cres = f_close(&f);
            if (res != FAT_OK || cres != FAT_OK) {
                return fail("modify", res != FAT_OK ? res : cres, FAT_OK);
            }
            durable[key] = data;
        } else if (op < 62) {
            // Rename or move something.
            std::vector<std::string> all = model.all_keys();
            if (all.empty()) {
                return true;
            }
            std::string src = all[pick((uint32_t)all.size())];
            std::string src_abs = "/" + display(src);
            bool src_dir = model.is_dir(src);
            // A directory brings its subtree along, so it is moved to depth 3 at most (3 + 3 is
            // not above 6, 4 + 3 is). This holds back the nesting.
            if (src_dir && depth(key) + 3 > 6) {
                return true;
            }
            // Moving a directory into itself is refused before the
            // target's existence matters.
            if (key == src) {
                // This case must come before the test for an existing target, since the source
                // itself exists. It includes a change of case only, as from "Alpha" to "ALPHA",
                // after which the new spelling is expected.
                want = FAT_OK;
            } else if (src_dir && (dir == src || dir.compare(0, src.size() + 1, src + "/") == 0)) {
                // The comparison includes the slash, so moving "dir" into "dir/a" is refused while
                // moving it into "dir2" is not.
                want = FAT_DENIED;
            } else if (model.exists(key)) {
                want = FAT_EXIST;
            } else {
                want = FAT_OK;
            }
            forget_subtree(src);
            forget_subtree(key);
            res = f_rename(&fs, src_abs.c_str(), abs.c_str());
            if (res != want) {
                return fail(("rename from " + src_abs).c_str(), res, want);
            }
            if (res == FAT_OK) {
                // Moved nodes wait in a map of their own, so nothing is inserted into the model
                // while the loop erases from it.
                std::map<std::string, model_t::node_t> moved;
                std::string prefix = src + "/";
                // Taken before the loop erases the source node; display() would create an empty
                // one afterwards.
                size_t src_len = display(src).size();
                for (auto it = model.nodes.begin(); it != model.nodes.end();) {
                    if (it->first == src || it->first.compare(0, prefix.size(), prefix) == 0) {
                        std::string rest = it->first.substr(src.size());
                        model_t::node_t node = it->second;
                        // Only the leading part of the path changes. Renaming "dir" to "a/Dir2"
                        // turns "dir/B" into "a/Dir2/B", with the key "a/dir2/b".
                        node.path = path + node.path.substr(src_len);
                        moved[key + rest] = node;
                        it = model.nodes.erase(it);
                    } else {
                        ++it;
                    }
                }
                for (auto &m : moved) {
                    model.nodes[m.first] = m.second;
                    // The rename has succeeded and the contents did not change, so the files that
                    // were dropped above are durable again, under their new keys.
                    if (!m.second.dir) {
                        durable[m.first] = m.second.data;
                    }
                }
            }
        } else if (op < 75) {
            // Remove a file or a directory.
            std::vector<std::string> all = model.all_keys();
            if (all.empty()) {
                return true;
            }
            // One time in four the random name is used, which often does not exist and so tests
            // the error result. Otherwise the target is an existing entry.
            key = pick(4) == 0 ? key : all[pick((uint32_t)all.size())];
            abs = "/" + (model.exists(key) ? display(key) : path);
            if (!model.exists(key)) {
                want = model.is_dir(model_t::parent(key)) ? FAT_NO_FILE : FAT_NO_PATH;
            } else {
                want = model.is_dir(key) && !model.empty_dir(key) ? FAT_DENIED : FAT_OK;
            }
            forget_subtree(key);
            res = f_unlink(&fs, abs.c_str());
            if (res != want) {
                return fail("unlink", res, want);
            }
            if (res == FAT_OK) {
                model.nodes.erase(key);
            }
        } else if (op < 90) {
            // New directories go no deeper than level 5.
            if (depth(key) > 5) {
                return true;
            }
            want = model.exists(key) ? FAT_EXIST : FAT_OK;
            res = f_mkdir(&fs, abs.c_str());
            if (res != want) {
                return fail("mkdir", res, want);
            }
            if (res == FAT_OK) {
                model.nodes[key] = {path, true, {}};
            }
        } else {
            // Read a file back.
            std::vector<std::string> files = model.keys(false);
            if (files.empty()) {
                return true;
            }
            key = files[pick((uint32_t)files.size())];
            abs = "/" + display(key);
            std::vector<uint8_t> back;
            res = test_get(&fs, abs.c_str(), &back);
            if (res != FAT_OK || back != model.nodes[key].data) {
                return fail("read", res, FAT_OK);
            }
        }
        return true;
    }

    // Lists the whole volume and compares it with the model.
    bool verify(std::string *msg) {
        std::map<std::string, model_t::node_t> seen;
        seen[""] = {"", true, {}};
        std::vector<std::string> todo = {""};
        while (!todo.empty()) {
            std::string d = todo.back();
            todo.pop_back();
            fat_dir_t dir;
            std::string abs = "/" + seen[d].path;
            fat_result_t res = f_opendir(&fs, &dir, abs.c_str());
            if (res != FAT_OK) {
                *msg = "opendir " + abs + " " + std::to_string(res);
                return false;
            }
            fat_info_t info;
            // An empty name marks the end of the directory, so the loop leaves res at FAT_OK there
            // and at the error code otherwise.
            while ((res = f_readdir(&dir, &info)) == FAT_OK && info.fname[0] != 0) {
                std::string name = info.fname;
                std::string key = d.empty() ? lower(name) : d + "/" + lower(name);
                std::string path = d.empty() ? name : seen[d].path + "/" + name;
                bool is_dir = (info.fattrib & FAT_ATTR_DIRECTORY) != 0;
                seen[key] = {path, is_dir, {}};
                if (is_dir) {
                    todo.push_back(key);
                } else if (model.exists(key) && info.fsize != model.nodes[key].data.size()) {
                    *msg = "size of " + path;
                    return false;
                }
            }
            f_closedir(&dir);
            if (res != FAT_OK) {
                *msg = "readdir " + abs + " " + std::to_string(res);
                return false;
            }
        }
        for (const auto &n : model.nodes) {
            auto it = seen.find(n.first);
            if (it == seen.end() || it->second.dir != n.second.dir || it->second.path != n.second.path) {
                *msg = "missing or different: " + n.second.path;
                return false;
            }
            if (!n.second.dir) {
                std::vector<uint8_t> back;
                if (test_get(&fs, ("/" + n.second.path).c_str(), &back) != FAT_OK || back != n.second.data) {
                    *msg = "content of " + n.second.path;
                    return false;
                }
            }
        }
        // Each node of the model was found above, so equal counts mean that the volume holds
        // nothing else.
        if (seen.size() != model.nodes.size()) {
            *msg = "unexpected entries on the volume";
            return false;
        }
        return true;
    }
};

class FatRandom : public testing::TestWithParam<kind_t> {};

// The names appear in the test names, so one format can be selected with a filter such as *fat16.
INSTANTIATE_TEST_SUITE_P(All, FatRandom, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<kind_t> &info) { return std::string(info.param.name); });

TEST_P(FatRandom, OperationsAgreeWithAModelAndLeaveACleanVolume) {
    const kind_t &k = GetParam();
    if (!have_checker(k)) {
        GTEST_SKIP() << "the independent checker is not installed";
    }
    int seeds = soak() ? 20 : 2;
    int steps = soak() ? 5000 : 1200;
    for (int seed = 1; seed <= seeds; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        runner_t r(k, (uint32_t)seed * 7919u);
        std::string msg;
        for (int i = 0; i < steps; i++) {
            ASSERT_TRUE(r.step(&msg)) << msg;
            // Checks after 400, 800 and so on, which narrows down the operation that did the harm.
            if (i % 400 == 399) {
                ASSERT_TRUE(r.verify(&msg)) << msg;
            }
        }
        ASSERT_TRUE(r.verify(&msg)) << msg;
        // Remounting reads everything back from the device.
        ASSERT_EQ(f_mount(&r.fs), FAT_OK);
        ASSERT_TRUE(r.verify(&msg)) << msg;
        std::string out;
        // The volume is still mounted here, so the image passes only if the finished operations
        // left nothing unwritten in memory.
        EXPECT_EQ(check_image(k, r.disk, k.name, false, &out), 0) << out;
    }
}

TEST_P(FatRandom, APowerCutSparesWhatWasClosedBefore) {
    const kind_t &k = GetParam();
    if (!have_checker(k)) {
        GTEST_SKIP() << "the independent checker is not installed";
    }
    int runs = soak() ? 60 : 8;
    int cuts = 0;
    int repaired = 0;
    size_t checked = 0;
    for (int run = 0; run < runs; run++) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        runner_t r(k, 1000u + (uint32_t)run);
        std::string msg;
        // Some work before the cut is armed.
        for (int i = 0; i < 150; i++) {
            ASSERT_TRUE(r.step(&msg)) << msg;
        }
        // Every fourth cut comes right at an operation's end, which shows
        // whether what that operation reported done had reached the device.
        r.disk.write_budget = run % 4 == 0 ? (int64_t)r.pick(3) : (int64_t)r.pick(1500);
        // A failing step is the expected end here, so it breaks the loop without an assertion. If
        // the budget drawn is 0 the loop does not run at all, and the cut falls right after the
        // last of the first 150 operations.
        for (int i = 0; i < 3000 && r.disk.write_budget != 0; i++) {
            if (!r.step(&msg)) {
                break;
            }
        }
        // Whatever the last operation touched is uncertain; step() has
        // already dropped it from the durable set.
        cuts += r.disk.write_budget == 0;
        checked += r.durable.size();
        // Unmounting comes before the budget is lifted, so that any write it attempts is still
        // refused, as it would be without power. The fresh volume record below then starts from
        // the device alone.
        f_unmount(&r.fs);
        r.disk.write_budget = -1;
        std::string out;
        test_fs_init(&r.fs, &r.disk);
        ASSERT_EQ(f_mount(&r.fs), FAT_OK);
        if (is_exfat(k)) {
            check_image(k, r.disk, std::string(k.name) + "_cut", true, &out);
        } else {
            // The library's own repair, as the board runs it at start-up.
            fat_check_report_t rep;
            // Room for one sector and two arrays of one bit per table entry, rounded up to bytes:
            // 4000 entries need 512 + 2 * 500 = 1512 bytes.
            std::vector<uint8_t> work(r.fs.ssize + 2 * ((r.fs.n_fatent + 7) / 8));
            ASSERT_EQ(f_check(&r.fs, true, work.data(), (uint32_t)work.size(), &rep), FAT_OK);
            out = "repaired " + std::to_string(rep.problems) + " flaws";
            repaired += rep.problems != 0;
        }
        std::string again;
        ASSERT_EQ(check_image(k, r.disk, std::string(k.name) + "_fixed", false, &again), 0) << out << again;
        // The checker may have replaced the image under the mounted volume, so the record is set
        // up anew before any file is read.
        test_fs_init(&r.fs, &r.disk);
        ASSERT_EQ(f_mount(&r.fs), FAT_OK);
        for (const auto &d : r.durable) {
            std::string abs = "/" + r.model.nodes[d.first].path;
            std::vector<uint8_t> back;
            ASSERT_EQ(test_get(&r.fs, abs.c_str(), &back), FAT_OK) << abs << "\n" << out;
            ASSERT_EQ(back, d.second) << abs << "\n" << out;
        }
        // And the repaired volume takes new work.
        ASSERT_EQ(test_put(&r.fs, "/after the cut", std::vector<uint8_t>(5000, 1)), FAT_OK);
    }
    // The cuts fell inside the work, with files at stake.
    EXPECT_GE(cuts, runs * 3 / 4);
    // These limits keep the test from passing without testing anything. The short run of 8 needs
    // at least 6 cuts and 24 files checked.
    EXPECT_GE(checked, (size_t)runs * 3);
    // Some cuts left flaws for the repair.
    if (!is_exfat(k)) {
        EXPECT_GT(repaired, 0);
    }
}

TEST_P(FatRandom, DamagedImagesGiveErrorsNotCrashes) {
    const kind_t &k = GetParam();
    runner_t base(k, 77);
    std::string msg;
    for (int i = 0; i < 300; i++) {
        ASSERT_TRUE(base.step(&msg)) << msg;
    }
    f_unmount(&base.fs);
    // The metadata lives in the first part of these small volumes.
    uint64_t span = std::min<uint64_t>(base.disk.data.size(), 160 * 1024);
    int rounds = soak() ? 2000 : 150;
    // A fixed seed damages the same places with the same bytes each time, so a round number from a
    // failure can be run again.
    std::mt19937 rng(5);
    for (int round = 0; round < rounds; round++) {
        test_disk_t disk = base.disk;
        int flips = 1 + (int)(rng() % 40);
        for (int i = 0; i < flips; i++) {
            size_t at = rng() % span;
            // A third of the bytes become 0, two ninths 0xFF and the rest random.
            disk.data[at] = (uint8_t)(rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? 0xFF : rng());
        }
        // Damage can link clusters or directories into a loop. Past this many read calls the disk
        // fails each one, which ends the walk, and the flag tested at the end of the round reports
        // it.
        disk.read_limit = 400000;
        fat_fs_t fs;
        test_fs_init(&fs, &disk);
        if (f_mount(&fs) == FAT_OK) {
            // The check reads the same damage, and its repair leaves
            // nothing for a second look.
            std::vector<uint8_t> work(fs.ssize + 2 * ((fs.n_fatent + 7) / 8));
            fat_check_report_t rep;
            f_check(&fs, false, work.data(), (uint32_t)work.size(), &rep);
            // Only even rounds repair. Odd rounds go on with the damage in place, so the calls
            // below meet both kinds of volume.
            if (round % 2 == 0 && f_check(&fs, true, work.data(), (uint32_t)work.size(), &rep) == FAT_OK) {
                ASSERT_EQ(f_check(&fs, false, work.data(), (uint32_t)work.size(), &rep), FAT_OK);
                EXPECT_EQ(rep.problems, 0u) << "round " << round;
            }
            // Walk, read, then change things; every result is acceptable.
            std::vector<std::string> todo = {"/"};
            int entries = 0;
            while (!todo.empty() && entries < 3000) {
                std::string d = todo.back();
                todo.pop_back();
                fat_dir_t dir;
                if (f_opendir(&fs, &dir, d.c_str()) != FAT_OK) {
                    continue;
                }
                fat_info_t info;
                while (f_readdir(&dir, &info) == FAT_OK && info.fname[0] != 0 && ++entries < 3000) {
                    std::string p = (d == "/" ? "/" : d + "/") + info.fname;
                    if (info.fattrib & FAT_ATTR_DIRECTORY) {
                        // A damaged directory can lead back to one of its parents, and its paths
                        // would then grow without end.
                        if (std::count(p.begin(), p.end(), '/') < 8) {
                            todo.push_back(p);
                        }
                    } else {
                        std::vector<uint8_t> back;
                        // test_get() allocates the size the file claims, and a damaged entry can
                        // claim gigabytes.
                        if (info.fsize < (1u << 22)) {
                            test_get(&fs, p.c_str(), &back);
                        }
                        // By the running count, a third of the files is removed, a third renamed
                        // and the rest left alone, while the directory holding them is still open.
                        if (entries % 3 == 0) {
                            f_unlink(&fs, p.c_str());
                        } else if (entries % 3 == 1) {
                            f_rename(&fs, p.c_str(), (p + "x").c_str());
                        }
                    }
                }
                f_closedir(&dir);
            }
            test_put(&fs, "/new file after damage", std::vector<uint8_t>(3000, 9));
            f_mkdir(&fs, "/new dir");
            uint32_t n;
            f_getfree(&fs, &n);
            char label[FAT_LABEL_BUF];
            f_getlabel(&fs, label, nullptr);
            f_setlabel(&fs, "DAMAGED");
        }
        f_unmount(&fs);
        ASSERT_FALSE(disk.read_limit_hit) << "round " << round << " kept reading";
    }
}

}  // namespace
