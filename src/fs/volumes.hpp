#pragma once
// Volume discovery: the file-system layer's entry point. Finds where volumes
// may start (offset 0, MBR and GPT partitions), recognises NTFS and FAT32
// boot sectors there and returns the found-file records of their walkers,
// volume after volume in the order the starts were found. exFAT volumes are
// left to the raw pass. Never fails: missing tables, unreadable sectors and
// unknown boot sectors only shorten the list. Volumes that several table
// entries lead to (the same FAT and root folder, or the same MFT, on the
// source) are listed once, and so is every file record that several volumes
// reach (given claims). The control stops the listing between steps and
// bounds what it keeps; with a sink every entry goes to it and the list
// returned is empty.
#include <vector>

#include "fs/entry/recovered_entry.hpp"
#include "fs/entry/walk_control.hpp"
#include "source/device_source.hpp"

namespace quarno::fs {

std::vector<RecoveredEntry> discover_volumes(const source::DeviceSource& source, const WalkControl& control = {});

}  // namespace quarno::fs
