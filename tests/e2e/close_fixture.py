"""Helpers of the tests of the program's close: small FAT32 volumes made with
mtools, and whether a process still runs."""
import glob
import os
import subprocess


def mtools(*args):
    subprocess.run(args, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"), check=True, capture_output=True, timeout=120)


def fat_volume(image, *files):
    """A 64 MiB FAT32 volume at `image` holding `files` (paths; folders are
    copied with what they hold) in its root."""
    mtools("mkfs.fat", "-C", "-F", "32", "--invariant", image, str(64 * 1024))
    if files:
        mtools("mcopy", "-s", "-i", image, *files, "::/")
    return image


def many_files_volume(work, folders, per_folder):
    """A volume of `folders` x `per_folder` small text files; the image and
    the names it holds."""
    src = os.path.join(work, "src")
    names = set()
    for d in range(folders):
        folder = os.path.join(src, "D%02d" % d)
        os.makedirs(folder)
        for i in range(per_folder):
            name = "F%02d%04d.TXT" % (d, i)
            with open(os.path.join(folder, name), "w") as f:
                f.write("arquivo %d %d\n" % (d, i))
            names.add(name)
    image = fat_volume(os.path.join(work, "fat.img"), *sorted(glob.glob(os.path.join(src, "*"))))
    return image, names


def alive(pid):
    """Whether the process runs (a zombie waiting for its parent has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
