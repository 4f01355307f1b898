#!/usr/bin/env bash
# Installs what is needed, builds the program, makes the demo disk image (real
# files of several kinds laid between noise and zeros) and carves it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build quarno >/dev/null
mkdir -p demo
python3 tests/fixtures/make_carve_image.py --demo demo/demo.img
rm -rf demo/recovered
build/src/quarno -i demo/demo.img -o demo/recovered
echo
echo "Recovered files are in demo/recovered (see demo/recovered/report.csv)."
