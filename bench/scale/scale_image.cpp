// Fills a freshly made volume with a large, ordinary-looking file tree, fast.
//
// The volume comes from the real mkfs tool (mkntfs, mkfs.fat, mkfs.exfat) on
// a sparse file; this program then writes the metadata of N files itself, in
// each file system's own form, so that a million files take seconds instead
// of the hours that mtools or a FUSE mount would need:
//   NTFS   FILE records (update-sequence fix-ups, $STANDARD_INFORMATION,
//          $FILE_NAME, resident or non-resident $DATA with data runs), one
//          record per folder with a real $I30 index (B-tree of INDX blocks),
//          the root's index rebuilt with the new top folders, $MFT's data
//          runs and record bitmap grown, $MFTMirr and the volume's $Bitmap
//          brought along;
//   FAT32  directory clusters with long-name and 8.3 entries, FAT chains in
//          both FATs, FSInfo's free count;
//   exFAT  File + Stream Extension + File Name entry sets with their set
//          checksums and name hashes, the allocation bitmap, FAT chains for
//          the fragmented files and the directories that need them.
// File contents are not written: the data clusters stay holes, so an image
// of a million files costs a few hundred megabytes of disk.
//
// The tree: top folders under the root, each holding up to 32 folders of
// --per-folder files (default 1,000). Most files take one cluster, some two
// to four; one in --deleted-every is deleted (its metadata marked so, its
// clusters free), one in --fragmented-every is split in two pieces with a
// free cluster between them. Everything is derived from the file's number,
// so a run with the same arguments makes the same image.
//
// Usage:
//   scale_image --fs ntfs|fat32|exfat --image DISK --files N
//               [--volume VOL --offset BYTES]   copy mkfs's VOL into DISK at BYTES first
//               [--offset BYTES]                the volume already sits at BYTES of DISK
//               [--per-folder 1000] [--deleted-every 100] [--fragmented-every 500]
//               [--manifest FILE]               one line per file: folder, name, size, status
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scale_common.hpp"

namespace {

using namespace scale;

u64 number(const char* text) {
    char* end = nullptr;
    const u64 v = std::strtoull(text, &end, 10);
    if (!end || *end) die(std::string("not a number: ") + text);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::string fs, image, volume, manifest_path;
    u64 offset = 0;
    Plan plan;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) die("missing value after " + a);
        const char* v = argv[++i];
        if (a == "--fs") fs = v;
        else if (a == "--image") image = v;
        else if (a == "--volume") volume = v;
        else if (a == "--offset") offset = number(v);
        else if (a == "--files") plan.files = number(v);
        else if (a == "--per-folder") plan.per_folder = std::max<u64>(1, number(v));
        else if (a == "--deleted-every") plan.deleted_every = number(v);
        else if (a == "--fragmented-every") plan.fragmented_every = number(v);
        else if (a == "--manifest") manifest_path = v;
        else die("unknown option " + a);
    }
    if (image.empty() || !plan.files || (fs != "ntfs" && fs != "fat32" && fs != "exfat"))
        die("usage: scale_image --fs ntfs|fat32|exfat --image DISK --files N [--volume VOL] [--offset BYTES] ...");
    const auto t0 = std::chrono::steady_clock::now();
    if (!volume.empty()) copy_sparse(volume, image, offset);
    Totals t;
    {
        Image img(image, offset);
        Manifest manifest(manifest_path);
        t = fs == "ntfs" ? make_ntfs(img, plan, manifest) : fs == "fat32" ? make_fat32(img, plan, manifest)
                                                                          : make_exfat(img, plan, manifest);
    }
    std::printf("files %llu live %llu deleted %llu folders %llu clusters %llu seconds %.1f\n",
                static_cast<unsigned long long>(t.live + t.deleted), static_cast<unsigned long long>(t.live),
                static_cast<unsigned long long>(t.deleted), static_cast<unsigned long long>(t.folders),
                static_cast<unsigned long long>(t.clusters),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return 0;
}
