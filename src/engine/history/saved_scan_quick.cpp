/*
 * Reads a saved scan straight from its bytes, without a JSON tree, accepting only the exact layout
 * that the writer produces. A Cursor matches literals and values in memory, and a Window supplies
 * that memory and repeats a unit from its start when the bytes run out. quick_read() takes the
 * head, each entry and the tail as such units, and EntryMaker passes finished entries to the sink.
 * Anything outside the layout gives no result. Without a sink the entries are checked but not
 * kept.
 */
#include "engine/history/saved_scan_quick.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quarno::engine {
namespace {

constexpr std::size_t kChunk = 4 << 20;

// A step of the pass: done, short of bytes (the unit is read again with more
// of the file), or outside the writer's form.
enum class Step { Ok, More, Out };

// Leaves the enclosing function with any step other than Ok, so it can be used only in functions
// and lambdas that return Step.
#define QUARNO_STEP(expr)                            \
    do {                                             \
        if (const Step s_ = (expr); s_ != Step::Ok) \
            return s_;                               \
    } while (0)

// Reads one unit of the file from [p, end): never past `end`, and every
// reader leaves `p` just after what it read.
class Cursor {
public:
    Cursor(const char* p, const char* end) : p_(p), end_(end) {}
    const char* at() const { return p_; }

    Step text(std::string_view lit) {
        // Too few bytes gives More even if those present already differ. The repeat with more
        // bytes finds the mismatch, and at the end of the file unit() fails anyway.
        if (static_cast<std::size_t>(end_ - p_) < lit.size()) return Step::More;
        if (std::memcmp(p_, lit.data(), lit.size()) != 0) return Step::Out;
        p_ += lit.size();
        return Step::Ok;
    }

    // Whether the next bytes are `lit` (More when too few are left to tell).
    Step peek(std::string_view lit, bool& found) const {
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        // With fewer bytes left than `lit`, only a matching prefix is undecided: "nu" against
        // "null" asks for more, while "\"a" is already a definite no. `found` is left unset on
        // More.
        if (left < lit.size()) return std::memcmp(p_, lit.data(), left) == 0 ? Step::More : (found = false, Step::Ok);
        found = std::memcmp(p_, lit.data(), lit.size()) == 0;
        return Step::Ok;
    }

    Step next_char(char& c) {
        if (p_ == end_) return Step::More;
        c = *p_++;
        return Step::Ok;
    }

    // An unsigned integer as the JSON parser reads it into 64 bits; a sign,
    // a fraction, an exponent or an overflow is outside the form.
    Step u64(std::uint64_t& out) {
        if (p_ == end_) return Step::More;
        if (*p_ < '0' || *p_ > '9') return Step::Out;
        std::uint64_t v = 0;
        // A leading zero must stand alone: the loop stops after it, and a digit behind it is
        // refused below, so "0" is read and "07" is not.
        const bool zero = *p_ == '0';
        do {
            const unsigned d = static_cast<unsigned>(*p_ - '0');
            // Tests before multiplying, so v never wraps. With v = 1844674407370955161 a last
            // digit of 5 gives exactly UINT64_MAX and passes; for 6 the limit drops to
            // 1844674407370955160 and the number is refused.
            if (v > (UINT64_MAX - d) / 10) return Step::Out;
            v = v * 10 + d;
            ++p_;
        } while (p_ != end_ && *p_ >= '0' && *p_ <= '9' && !zero);
        // A number touching the end of the window may go on in the next bytes: "12" could be the
        // start of "123". So it is not accepted until the character after it is seen.
        if (p_ == end_) return Step::More;
        if (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9')) return Step::Out;
        out = v;
        return Step::Ok;
    }

    // A string; its text appended to `out` when given.
    Step string(std::string* out) {
        QUARNO_STEP(text("\""));
        for (;;) {
            // Plain ASCII is gathered into a run and appended in one go; only quotes, backslashes,
            // control characters and bytes from 0x80 up stop it.
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            if (out) out->append(run, p_);
            // Part of the text may be in `out` by now. The unit is read again from its start, so
            // whoever owns `out` must empty it before the repeat.
            if (p_ == end_) return Step::More;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return Step::Ok;
            }
            if (c < 0x20) return Step::Out;
            QUARNO_STEP(c == '\\' ? escape(out) : utf8(out));
        }
    }

    Step optional_string(std::optional<std::string>* out) {
        bool null = false;
        QUARNO_STEP(peek("null", null));
        if (null) {
            p_ += 4;
            if (out) out->reset();
            return Step::Ok;
        }
        // A fresh string for each attempt, so a repeat cannot leave half a text in `out`; that is
        // why EntryMaker::read() need not clear its two optional texts.
        std::string s;
        QUARNO_STEP(string(out ? &s : nullptr));
        if (out) *out = std::move(s);
        return Step::Ok;
    }

private:
    Step escape(std::string* out) {
        if (end_ - p_ < 2) return Step::More;
        char c;
        switch (p_[1]) {
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            case '/': c = '/'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u': return unicode_escape(out);
            default: return Step::Out;
        }
        if (out) out->push_back(c);
        p_ += 2;
        return Step::Ok;
    }

    // Four hexadecimal digits after "\u" at `at`, or nothing.
    static std::optional<unsigned> hex4(const char* at) {
        // The caller must have made sure that four bytes are there. The digit value 16 marks a
        // character that is not hexadecimal.
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = at[i];
            const unsigned d = h >= '0' && h <= '9'   ? unsigned(h - '0')
                               : h >= 'a' && h <= 'f' ? unsigned(h - 'a' + 10)
                               : h >= 'A' && h <= 'F' ? unsigned(h - 'A' + 10)
                                                      : 16u;
            if (d == 16) return std::nullopt;
            v = v * 16 + d;
        }
        return v;
    }

    // "\uXXXX", or a surrogate pair of two: the writer escapes the control
    // characters that damaged directory entries leave in names this way.
    Step unicode_escape(std::string* out) {
        if (end_ - p_ < 6) return Step::More;
        const auto first = hex4(p_ + 2);
        // A low surrogate cannot come first, so a lone one is refused here; a high one must be
        // followed by a low one below.
        if (!first || (*first >= 0xDC00 && *first <= 0xDFFF)) return Step::Out;
        char32_t cp = *first;
        std::size_t used = 6;
        if (*first >= 0xD800 && *first <= 0xDBFF) {
            if (end_ - p_ < 12) return Step::More;
            if (p_[6] != '\\' || p_[7] != 'u') return Step::Out;
            const auto second = hex4(p_ + 8);
            if (!second || *second < 0xDC00 || *second > 0xDFFF) return Step::Out;
            cp = 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
            used = 12;
        }
        if (out) append_utf8(*out, cp);
        p_ += used;
        return Step::Ok;
    }

    // Expects a code point that unicode_escape() has already checked. U+00E9 takes the two-byte
    // branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void append_utf8(std::string& out, char32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // One well-formed UTF-8 sequence of two to four bytes (no overlong
    // forms, no surrogates, nothing past U+10FFFF), as the JSON parser wants.
    Step utf8(std::string* out) {
        const auto b0 = static_cast<unsigned char>(p_[0]);
        std::size_t n;
        // Bounds for the second byte only; later bytes use the full 80 to BF. After ED, for
        // instance, the limit is 9F, because ED A0 80 would encode the surrogate U+D800. string()
        // calls this only with a byte at p_, so reading p_[0] needs no check.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
        else if (b0 == 0xE0) n = 3, lo = 0xA0;
        else if (b0 >= 0xE1 && b0 <= 0xEC) n = 3;
        else if (b0 == 0xED) n = 3, hi = 0x9F;
        else if (b0 >= 0xEE && b0 <= 0xEF) n = 3;
        else if (b0 == 0xF0) n = 4, lo = 0x90;
        else if (b0 >= 0xF1 && b0 <= 0xF3) n = 4;
        else if (b0 == 0xF4) n = 4, hi = 0x8F;
        else return Step::Out;
        if (static_cast<std::size_t>(end_ - p_) < n) return Step::More;
        for (std::size_t i = 1; i < n; ++i) {
            const auto b = static_cast<unsigned char>(p_[i]);
            if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return Step::Out;
        }
        if (out) out->append(p_, n);
        p_ += n;
        return Step::Ok;
    }

    const char* p_;
    const char* end_;
};

// Keys must come in exactly this order and without white space. `m` has to be empty on entry,
// since the strings are appended to.
Step read_meta(Cursor& c, SavedScanMeta& m) {
    QUARNO_STEP(c.text("{\"meta\":{\"id\":"));
    QUARNO_STEP(c.string(&m.id));
    QUARNO_STEP(c.text(",\"created_at\":"));
    QUARNO_STEP(c.u64(m.created_at));
    QUARNO_STEP(c.text(",\"device_path\":"));
    QUARNO_STEP(c.string(&m.device_path));
    QUARNO_STEP(c.text(",\"exts_label\":"));
    QUARNO_STEP(c.string(&m.exts_label));
    QUARNO_STEP(c.text(",\"total_bytes\":"));
    QUARNO_STEP(c.u64(m.total_bytes));
    QUARNO_STEP(c.text(",\"scanned_bytes\":"));
    QUARNO_STEP(c.u64(m.scanned_bytes));
    QUARNO_STEP(c.text(",\"fs_count\":"));
    QUARNO_STEP(c.u64(m.fs_count));
    QUARNO_STEP(c.text(",\"carved_count\":"));
    QUARNO_STEP(c.u64(m.carved_count));
    QUARNO_STEP(c.text(",\"elapsed_secs\":"));
    QUARNO_STEP(c.u64(m.elapsed_secs));
    bool incomplete = false;
    QUARNO_STEP(c.peek(",\"incomplete\":", incomplete));
    if (incomplete) {
        QUARNO_STEP(c.text(",\"incomplete\":"));
        // Created before the text is read, so an empty note still counts as present. A null is not
        // accepted here, only a string.
        m.incomplete.emplace();
        QUARNO_STEP(c.string(&*m.incomplete));
    }
    return c.text("},\"entries\":[");
}

// The list may be left out or be empty. Runs are appended as they are read, so a repeated attempt
// needs an emptied vector; a null `runs` only checks the form.
Step read_runs(Cursor& c, std::vector<fs::ByteRun>* runs) {
    bool has_runs = false;
    QUARNO_STEP(c.peek(",\"runs\":[", has_runs));
    if (!has_runs) return Step::Ok;
    QUARNO_STEP(c.text(",\"runs\":["));
    char sep;
    bool empty = false;
    QUARNO_STEP(c.peek("]", empty));
    if (empty) return c.text("]");
    do {
        fs::ByteRun run;
        QUARNO_STEP(c.text("["));
        QUARNO_STEP(c.u64(run.offset));
        QUARNO_STEP(c.text(","));
        QUARNO_STEP(c.u64(run.length));
        QUARNO_STEP(c.text("]"));
        if (runs) runs->push_back(run);
        QUARNO_STEP(c.next_char(sep));
    } while (sep == ',');
    return sep == ']' ? Step::Ok : Step::Out;
}

// The texts an entry keeps, read before they are set on the entry (whose
// text fields may be of the entry's own compact kinds).
struct EntryTexts {
    std::string name, folder, ext, layer, status;
    std::optional<std::string> modified, recovered_at;
};

// With a null `e` the entry is checked in full but nothing is stored, and `t` stays untouched. The
// texts are left in `t` for EntryMaker::hand_over() to move.
Step read_entry(Cursor& c, fs::RecoveredEntry* e, EntryTexts& t) {
    std::uint64_t id = 0, size = 0, offset = 0;
    QUARNO_STEP(c.text("{\"id\":"));
    QUARNO_STEP(c.u64(id));
    QUARNO_STEP(c.text(",\"name\":"));
    QUARNO_STEP(c.string(e ? &t.name : nullptr));
    QUARNO_STEP(c.text(",\"folder\":"));
    QUARNO_STEP(c.string(e ? &t.folder : nullptr));
    QUARNO_STEP(c.text(",\"ext\":"));
    QUARNO_STEP(c.string(e ? &t.ext : nullptr));
    QUARNO_STEP(c.text(",\"size\":"));
    QUARNO_STEP(c.u64(size));
    QUARNO_STEP(c.text(",\"offset\":"));
    QUARNO_STEP(c.u64(offset));
    QUARNO_STEP(read_runs(c, e ? &e->runs : nullptr));
    QUARNO_STEP(c.text(",\"source_layer\":"));
    QUARNO_STEP(c.string(e ? &t.layer : nullptr));
    QUARNO_STEP(c.text(",\"status\":"));
    QUARNO_STEP(c.string(e ? &t.status : nullptr));
    QUARNO_STEP(c.text(",\"modified\":"));
    QUARNO_STEP(c.optional_string(e ? &t.modified : nullptr));
    QUARNO_STEP(c.text(",\"recovered_at\":"));
    QUARNO_STEP(c.optional_string(e ? &t.recovered_at : nullptr));
    QUARNO_STEP(c.text("}"));
    if (e) {
        e->id = id;
        e->size = size;
        e->offset = offset;
    }
    return Step::Ok;
}

// The file in a window that slides forward one unit (the head, an entry, the
// tail) at a time and grows when one unit is longer than it.
class Window {
public:
    Window(const ByteSource& bytes, std::string_view whole) : bytes_(bytes) {
        // An empty ByteSource means that `whole` is the entire input: it is copied in and no more
        // is asked for. Otherwise `whole` is ignored. Only a reference to `bytes` is kept, so it
        // must outlive the window.
        if (!bytes_) {
            buffer_.assign(whole);
            end_of_file_ = true;
        }
    }

    // more() moves or reallocates the buffer, which invalidates cursors made earlier; unit()
    // therefore makes a new one for each attempt.
    Cursor cursor() const { return {buffer_.data() + start_, buffer_.data() + buffer_.size()}; }
    void advance(const Cursor& c) { start_ = static_cast<std::size_t>(c.at() - buffer_.data()); }
    // Whether anything follows the current unit's start.
    bool trailing() { return start_ != buffer_.size() || more(); }

    // More bytes after the current unit's start; false at the end of the file.
    bool more() {
        if (end_of_file_) return false;
        // Drops the units already read, so memory follows the longest unit and not the size of the
        // file.
        buffer_.erase(0, start_);
        start_ = 0;
        // Doubling for a unit longer than the window: each retry reads it
        // again from its start.
        const std::size_t had = buffer_.size();
        // With full reads a 10 MiB entry takes the window from 4 to 8 to 16 MiB. A source may give
        // less than asked for; only zero bytes count as the end of the file.
        const std::size_t want = std::max(kChunk, had);
        buffer_.resize(had + want);
        const std::size_t n = bytes_(buffer_.data() + had, want);
        buffer_.resize(had + n);
        if (n == 0) end_of_file_ = true;
        return n > 0;
    }

    // Reads one unit with `read`, again with more bytes while it runs short.
    template <class Read>
    bool unit(Read read) {
        for (;;) {
            Cursor c = cursor();
            // `read` can run several times for one unit, so it must reset whatever it fills. The
            // window moves on only after Ok.
            const Step s = read(c);
            if (s == Step::Ok) {
                advance(c);
                return true;
            }
            if (s == Step::Out || !more()) return false;
        }
    }

private:
    const ByteSource& bytes_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool end_of_file_ = false;
};

// Holds the one entry being read. read() may be repeated, and hand_over() follows once the entry
// and its separator are complete.
class EntryMaker {
public:
    explicit EntryMaker(SavedScanSink* sink) : sink_(sink) {}

    Step read(Cursor& c) {
        if (!sink_) return read_entry(c, nullptr, texts_);
        // Wipes what an attempt cut short has left behind, the runs included, as well as the texts
        // moved out by hand_over().
        entry_ = fs::RecoveredEntry();
        texts_.name.clear();
        texts_.folder.clear();
        texts_.ext.clear();
        texts_.layer.clear();
        texts_.status.clear();
        return read_entry(c, &entry_, texts_);
    }

    void hand_over() {
        if (!sink_) return;
        // The files of a folder follow each other: one copy of its text.
        if (!have_folder_ || folder_.str() != texts_.folder) {
            folder_ = fs::SharedText(texts_.folder);
            have_folder_ = true;
        }
        entry_.name = std::move(texts_.name);
        entry_.folder = folder_;
        entry_.ext = std::move(texts_.ext);
        entry_.source_layer = std::move(texts_.layer);
        entry_.status = std::move(texts_.status);
        entry_.modified = std::move(texts_.modified);
        entry_.recovered_at = std::move(texts_.recovered_at);
        // The entry is moved from here; the next read() starts by assigning a new one.
        sink_->entry(std::move(entry_));
    }

private:
    SavedScanSink* sink_;
    fs::RecoveredEntry entry_;
    EntryTexts texts_;
    fs::SharedText folder_;
    bool have_folder_ = false;
};

std::optional<SavedScanMeta> quick_read(Window& window, std::uint64_t file_bytes, SavedScanSink* sink) {
    SavedScanMeta meta;
    if (!window.unit([&](Cursor& c) {
            meta = SavedScanMeta();
            return read_meta(c, meta);
        }))
        return std::nullopt;
    // The sink is told before the rest of the file has been checked. When nothing is returned, it
    // may already have received the summary and some entries.
    if (sink) {
        sink->meta(meta);
        sink->entries_begin(file_bytes);
    }
    bool empty = false;
    // Only looks: the bracket is not consumed, so the branch for an empty list still has to read
    // it.
    if (!window.unit([&](Cursor& c) { return c.peek("]", empty); })) return std::nullopt;
    EntryMaker maker(sink);
    char sep = ']';
    if (!empty) {
        do {
            if (!window.unit([&](Cursor& c) {
                    QUARNO_STEP(maker.read(c));
                    // The separator belongs to the entry's unit, so an entry is handed over only
                    // once a character has followed it. A comma asks for another entry, and a
                    // trailing one therefore fails.
                    return c.next_char(sep);
                }))
                return std::nullopt;
            maker.hand_over();
        } while (sep == ',');
        if (sep != ']') return std::nullopt;
    } else if (!window.unit([](Cursor& c) { return c.text("]"); })) {
        return std::nullopt;
    }
    if (!window.unit([](Cursor& c) { return c.text("}"); })) return std::nullopt;
    // Nothing may follow, not even white space (the writer writes none).
    if (window.trailing()) return std::nullopt;
    return meta;
}

}  // namespace

std::optional<SavedScanMeta> quick_read_saved_scan(const ByteSource& bytes, std::uint64_t file_bytes,
                                                   SavedScanSink* sink) {
    Window window(bytes, {});
    return quick_read(window, file_bytes, sink);
}

std::optional<SavedScanMeta> quick_read_saved_scan_text(std::string_view text, SavedScanSink* sink) {
    const ByteSource none;
    // `none` must be declared before the window, which refers to it. The window works on a copy of
    // the text.
    Window window(none, text);
    return quick_read(window, text.size(), sink);
}

}  // namespace quarno::engine
