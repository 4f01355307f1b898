#pragma once
// Volume discovery: the file-system layer's entry point. Finds where volumes
// may start (offset 0, MBR and GPT partitions), recognises NTFS and FAT32
// boot sectors there and returns the found-file records of their walkers,
// volume after volume in the order the starts were found. exFAT volumes are
// left to the raw pass. Never fails: missing tables, unreadable sectors and
// unknown boot sectors only shorten the list.
#include <vector>

#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::fs {

std::vector<RecoveredEntry> discover_volumes(const source::DeviceSource& source);

}  // namespace quarno::fs
