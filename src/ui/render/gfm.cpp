#include "ui/render/gfm.h"

#include <md4c.h>

#include <algorithm>
#include <array>

namespace quorvel::ui::gfm {

namespace {

constexpr unsigned FLAGS = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS |
                           MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_LATEXMATHSPANS | MD_FLAG_NOHTML;

constexpr std::size_t NPOS = std::string_view::npos;

void append_code_point(std::string& out, char32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The named character references an answer is likely to hold; any other shows as written.
struct NamedEntity {
    std::string_view name;
    char32_t cp;
};
constexpr std::array<NamedEntity, 40> NAMED = {{
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"laquo", 0xAB},   {"raquo", 0xBB},   {"bull", 0x2022},  {"middot", 0xB7},
    {"times", 0xD7},   {"divide", 0xF7},  {"deg", 0xB0},     {"plusmn", 0xB1},  {"para", 0xB6},
    {"sect", 0xA7},    {"euro", 0x20AC},  {"pound", 0xA3},   {"yen", 0xA5},     {"cent", 0xA2},
    {"larr", 0x2190},  {"rarr", 0x2192},  {"uarr", 0x2191},  {"darr", 0x2193},  {"harr", 0x2194},
    {"le", 0x2264},    {"ge", 0x2265},    {"ne", 0x2260},    {"shy", 0xAD},     {"ensp", 0x2002},
}};

// "&name;", "&#123;" or "&#x1F;" as the character it names; an unknown name as written.
void append_entity(std::string& out, std::string_view entity) {
    if (entity.size() >= 3 && entity[1] == '#') {
        const bool hex = entity[2] == 'x' || entity[2] == 'X';
        char32_t cp = 0;
        for (char c : entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3))) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : 0;
            cp = std::min<char32_t>(cp * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
        }
        append_code_point(out, cp);
        return;
    }
    const std::string_view name = entity.substr(1, entity.size() - 2);
    for (const NamedEntity& e : NAMED) {
        if (e.name == name) {
            append_code_point(out, e.cp);
            return;
        }
    }
    out += entity;
}

// An attribute (a link's address, a code block's language) as text.
std::string attribute_text(const MD_ATTRIBUTE& a) {
    std::string out;
    if (a.text == nullptr || a.size == 0) return out;
    for (std::size_t i = 0; a.substr_offsets[i] < a.size; ++i) {
        const std::string_view piece(a.text + a.substr_offsets[i],
                                     a.substr_offsets[i + 1] - a.substr_offsets[i]);
        switch (a.substr_types[i]) {
            case MD_TEXT_ENTITY:
                append_entity(out, piece);
                break;
            case MD_TEXT_NULLCHAR:
                break;
            default:
                out += piece;
        }
    }
    return out;
}

bool has_scheme(std::string_view address) {
    const std::size_t colon = address.find(':');
    if (colon == NPOS || colon == 0) return false;
    return std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
                       });
}

// Autolinks found without brackets come as the text itself: "www.x.org", "me@x.org".
std::string link_address(std::string address) {
    if (has_scheme(address)) return address;
    if (address.starts_with("www.")) return "http://" + address;
    if (address.find('@') != NPOS && address.find('/') == NPOS) return "mailto:" + address;
    return address;
}

std::size_t code_points(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

Event of(EventKind kind) {
    Event e;
    e.kind = kind;
    return e;
}

class Reader {
  public:
    explicit Reader(std::string_view text) : source_(text) {}

    Parse run() {
        MD_PARSER parser{};
        parser.flags = FLAGS;
        parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* self) {
            return static_cast<Reader*>(self)->enter(t, d);
        };
        parser.leave_block = [](MD_BLOCKTYPE t, void*, void* self) {
            return static_cast<Reader*>(self)->leave(t);
        };
        parser.enter_span = [](MD_SPANTYPE t, void* d, void* self) {
            return static_cast<Reader*>(self)->open(t, d);
        };
        parser.leave_span = [](MD_SPANTYPE t, void*, void* self) {
            return static_cast<Reader*>(self)->close(t);
        };
        parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* self) {
            return static_cast<Reader*>(self)->text(t, s, n);
        };
        md_parse(source_.data(), static_cast<MD_SIZE>(source_.size()), &parser, this);
        return std::move(out_);
    }

  private:
    void push(Event e) { out_.events.push_back(std::move(e)); }

    void seen(const char* p, std::size_t n) {
        if (n == 0 || out_.tops.empty() || p < source_.data() ||
            p >= source_.data() + source_.size())
            return;
        const auto at = static_cast<std::size_t>(p - source_.data());
        Parse::Top& top = out_.tops.back();
        if (top.first == NPOS || at < top.first) top.first = at;
        if (top.last == NPOS || at + n - 1 > top.last) top.last = at + n - 1;
    }

    void seen(const MD_ATTRIBUTE& a) { seen(a.text, a.size); }

    int enter(MD_BLOCKTYPE type, void* detail) {
        if (type == MD_BLOCK_DOC) return 0;
        close_spans();
        if (blocks_.empty()) out_.tops.push_back({out_.events.size()});
        Event e = of(EventKind::Enter);
        switch (type) {
            case MD_BLOCK_QUOTE:
                e.block = Block::Quote;
                break;
            case MD_BLOCK_UL: {
                const auto* d = static_cast<MD_BLOCK_UL_DETAIL*>(detail);
                e.block = Block::BulletList;
                e.tight = d->is_tight != 0;
                e.mark = d->mark;
                break;
            }
            case MD_BLOCK_OL: {
                const auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                e.block = Block::OrderedList;
                e.tight = d->is_tight != 0;
                e.mark = d->mark_delimiter;
                e.number = d->start;
                break;
            }
            case MD_BLOCK_LI: {
                const auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
                if (!lists_.empty()) ++lists_.back().items;
                e.block = Block::Item;
                if (d->is_task) e.task = d->task_mark == ' ' ? Task::Open : Task::Done;
                break;
            }
            case MD_BLOCK_HR:
                e.block = Block::Rule;
                break;
            case MD_BLOCK_H:
                e.block = Block::Heading;
                e.number = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
                break;
            case MD_BLOCK_CODE: {
                const auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
                e.block = Block::Code;
                e.text = attribute_text(d->lang);
                seen(d->info);
                break;
            }
            case MD_BLOCK_TABLE:
                e.block = Block::Table;
                e.number = static_cast<MD_BLOCK_TABLE_DETAIL*>(detail)->col_count;
                table_ = out_.events.size();
                widths_.assign(std::min<std::size_t>(e.number, 255), 0);
                rows_ = 0;
                break;
            case MD_BLOCK_THEAD:
                e.block = Block::TableHead;
                break;
            case MD_BLOCK_TBODY:
                e.block = Block::TableBody;
                break;
            case MD_BLOCK_TR:
                e.block = Block::Row;
                column_ = 0;
                ++rows_;
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                e.block = type == MD_BLOCK_TH ? Block::HeaderCell : Block::Cell;
                e.align = static_cast<Align>(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
                cell_ = 0;
                break;
            default:  // MD_BLOCK_P (and raw HTML blocks, which the flags turn off)
                e.block = Block::Paragraph;
        }
        blocks_.push_back(e.block);
        if (e.block == Block::BulletList || e.block == Block::OrderedList)
            lists_.push_back({out_.events.size(), 0});
        push(std::move(e));
        return 0;
    }

    int leave(MD_BLOCKTYPE type) {
        if (type == MD_BLOCK_DOC || blocks_.empty()) return 0;
        close_spans();
        if ((type == MD_BLOCK_TH || type == MD_BLOCK_TD)) {
            if (rows_ <= TABLE_PIECE_ROWS && column_ < widths_.size())
                widths_[column_] = std::max(widths_[column_], cell_);
            ++column_;
        }
        // A code block's text ends with its last line's line feed, which is not code.
        if (type == MD_BLOCK_CODE && !out_.events.empty() &&
            out_.events.back().kind == EventKind::Text && out_.events.back().text.ends_with('\n')) {
            out_.events.back().text.pop_back();
            if (out_.events.back().text.empty()) out_.events.pop_back();
        }
        if (type == MD_BLOCK_TABLE && table_ < out_.events.size()) {
            std::string& w = out_.events[table_].text;
            for (std::size_t width : widths_)
                w += static_cast<char>(std::clamp<std::size_t>(width, 3, 40));
        }
        if ((type == MD_BLOCK_OL || type == MD_BLOCK_UL) && !lists_.empty()) {
            // An ordered list's markers take the room of its largest number.
            Event& list = out_.events[lists_.back().event];
            if (type == MD_BLOCK_OL) {
                const std::uint64_t last =
                    std::uint64_t{list.number} + std::max<std::size_t>(lists_.back().items, 1) - 1;
                list.text.assign(std::to_string(last).size(), '0');
            }
            lists_.pop_back();
        }
        Event e = of(EventKind::Leave);
        e.block = blocks_.back();
        blocks_.pop_back();
        push(std::move(e));
        return 0;
    }

    int open(MD_SPANTYPE type, void* detail) {
        Event e = of(EventKind::Open);
        switch (type) {
            case MD_SPAN_EM:
                e.span = Span::Emphasis;
                break;
            case MD_SPAN_STRONG:
                e.span = Span::Strong;
                break;
            case MD_SPAN_A: {
                const auto* d = static_cast<MD_SPAN_A_DETAIL*>(detail);
                e.span = Span::Link;
                e.text = link_address(attribute_text(d->href));
                seen(d->href);
                break;
            }
            case MD_SPAN_IMG: {
                const auto* d = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
                e.span = Span::Image;
                e.text = link_address(attribute_text(d->src));
                seen(d->src);
                break;
            }
            case MD_SPAN_CODE:
                e.span = Span::Code;
                break;
            case MD_SPAN_DEL:
                e.span = Span::Strike;
                break;
            case MD_SPAN_LATEXMATH:
                e.span = Span::Math;
                break;
            case MD_SPAN_LATEXMATH_DISPLAY:
                e.span = Span::DisplayMath;
                break;
            default:  // wiki links and underlines are not turned on
                e.span = Span::Emphasis;
        }
        spans_.push_back(e.span);
        push(std::move(e));
        return 0;
    }

    int close(MD_SPANTYPE) {
        // md4c 0.4.8 can leave a span it never entered (an emphasis around part of an autolink).
        if (spans_.empty()) return 0;
        spans_.pop_back();
        push(of(EventKind::Close));
        return 0;
    }

    // Spans end with their block, whatever md4c says.
    void close_spans() {
        for (; !spans_.empty(); spans_.pop_back()) push(of(EventKind::Close));
    }

    Event& text_event() {
        if (out_.events.empty() || out_.events.back().kind != EventKind::Text)
            push(of(EventKind::Text));
        return out_.events.back();
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* s, MD_SIZE n) {
        seen(s, n);
        const std::string_view piece(s, n);
        switch (type) {
            case MD_TEXT_NULLCHAR:
                return 0;
            case MD_TEXT_BR:
            case MD_TEXT_SOFTBR:
                // Code and math spans join their lines with spaces.
                if (!spans_.empty() &&
                    (spans_.back() == Span::Code || spans_.back() == Span::Math ||
                     spans_.back() == Span::DisplayMath))
                    text_event().text += ' ';
                else
                    push(of(EventKind::LineBreak));
                return 0;
            case MD_TEXT_ENTITY:
                append_entity(text_event().text, piece);
                break;
            default: {
                if (type == MD_TEXT_CODE && !blocks_.empty() && blocks_.back() == Block::Code &&
                    code_piece(piece))
                    return 0;
                std::string& out = text_event().text;
                // NULs come as their own pieces; this keeps any other stray one out too.
                for (char c : piece)
                    if (c != '\0') out += c;
            }
        }
        cell_ += code_points(piece);
        return 0;
    }

    bool in_source(const char* p) const {
        return p >= source_.data() && p < source_.data() + source_.size();
    }

    // md4c gives a code line's indentation as spaces of its own, tabs included: the code keeps
    // the characters written where they take exactly those columns. Returns whether the piece
    // is taken care of.
    bool code_piece(std::string_view piece) {
        if (!in_source(piece.data()) && piece.find_first_not_of(' ') == NPOS) {
            indent_ += piece.size();
            return true;
        }
        if (indent_ == 0) return false;
        std::string& out = text_event().text;
        if (in_source(piece.data()))
            out += original_indent(piece.data());
        else
            out.append(indent_, ' ');
        indent_ = 0;
        return false;
    }

    std::string original_indent(const char* at) const {
        const std::size_t end = static_cast<std::size_t>(at - source_.data());
        const std::size_t newline = source_.rfind('\n', end == 0 ? 0 : end - 1);
        const std::size_t line = newline == NPOS || end == 0 ? 0 : newline + 1;
        std::vector<std::size_t> column(end - line + 1);
        for (std::size_t i = line; i < end; ++i)
            column[i - line + 1] =
                source_[i] == '\t' ? (column[i - line] / 4 + 1) * 4 : column[i - line] + 1;
        const std::size_t target = column[end - line] - std::min(column[end - line], indent_);
        for (std::size_t i = end; i > line && (source_[i - 1] == ' ' || source_[i - 1] == '\t');
             --i) {
            if (column[i - 1 - line] == target)
                return std::string(source_.substr(i - 1, end - (i - 1)));
            if (column[i - 1 - line] < target) break;
        }
        return std::string(indent_, ' ');
    }

    std::string_view source_;
    Parse out_;
    std::vector<Block> blocks_;  // the blocks entered and not yet left
    std::vector<Span> spans_;    // the spans opened and not yet closed
    std::size_t indent_ = 0;     // columns of a code line's indentation given so far
    struct List {
        std::size_t event;  // its Enter event
        std::size_t items;
    };
    std::vector<List> lists_;  // the lists entered and not yet left
    // The table being read: its Enter event, its columns' widths so far, the row and column.
    std::size_t table_ = NPOS;
    std::vector<std::size_t> widths_;
    std::size_t rows_ = 0, column_ = 0, cell_ = 0;
};

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\f\v") == NPOS;
}

// The fence a line opens or closes ("```", "~~~~"), or empty: at most three spaces, then three
// or more backticks or tildes.
std::string_view fence_of(std::string_view line) {
    std::size_t indent = 0;
    while (indent < line.size() && indent < 4 && line[indent] == ' ') ++indent;
    if (indent > 3 || indent >= line.size()) return {};
    const char c = line[indent];
    if (c != '`' && c != '~') return {};
    std::size_t end = indent;
    while (end < line.size() && line[end] == c) ++end;
    if (end - indent < 3) return {};
    return line.substr(indent, end - indent);
}

}  // namespace

std::string_view opening_fence(std::string_view line) {
    const std::string_view fence = fence_of(line);
    if (fence.empty()) return {};
    // After backticks, a backtick makes the line inline code, not a fence.
    const std::size_t after = static_cast<std::size_t>(fence.data() - line.data()) + fence.size();
    if (fence[0] == '`' && line.find('`', after) != NPOS) return {};
    return fence;
}

bool closes_fence(std::string_view line, std::string_view fence) {
    const std::string_view f = fence_of(line);
    if (f.empty() || fence.empty() || f[0] != fence[0] || f.size() < fence.size()) return false;
    const std::size_t after = static_cast<std::size_t>(f.data() - line.data()) + f.size();
    return is_blank(line.substr(after));
}

std::vector<int> column_weights(const Event& table) {
    std::vector<int> out;
    for (std::size_t i = 0; i < table.number; ++i)
        out.push_back(i < table.text.size() ? static_cast<unsigned char>(table.text[i]) : 3);
    return out;
}

Parse parse(std::string_view text) {
    // md4c 0.4.8 reads past the end of its input (after "8" it looks for ")" and sees what
    // follows in memory): it reads a copy followed by NULs, which end a line as its end does.
    std::string padded;
    padded.reserve(text.size() + 16);
    padded.assign(text);
    padded.append(16, '\0');
    return Reader(std::string_view(padded.data(), text.size())).run();
}

Events events(std::string_view text) {
    return parse(text).events;
}

namespace {

// Reads the text from `at`, the start of a line: after a line end of the text before it, as in
// place (md4c 0.4.8 reads some lists at the very start of its input otherwise: a tab-indented
// empty item after a lazy line went into a list of its own). Offsets are from `at`.
Parse parse_from(std::string_view text, std::size_t at) {
    if (at == 0) return parse(text);
    Parse read = parse(text.substr(at - 1));
    for (Parse::Top& top : read.tops) {
        // The line end read first shows nothing.
        if (top.first != NPOS && top.first > 0) --top.first;
        if (top.last != NPOS && top.last > 0) --top.last;
    }
    return read;
}

}  // namespace

void GfmStream::append(std::string_view piece) {
    text_ += piece;
}

void GfmStream::scan_lines() {
    for (;;) {
        // A line ends at a line feed, a carriage return or both: a carriage return at the end of
        // the text so far waits for what follows it.
        const std::size_t end = text_.find_first_of("\r\n", scanned_);
        if (end == NPOS || (text_[end] == '\r' && end + 1 == text_.size())) return;
        const std::size_t next = end + (text_.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        const std::string_view line(text_.data() + scanned_, end - scanned_);
        const bool blank = is_blank(line);
        if (!fence_.empty()) {
            if (closes_fence(line, fence_)) fence_.clear();
        } else {
            if (blank_before_ && !blank && line[0] != ' ' && line[0] != '\t' && scanned_ > 0)
                candidates_.push_back(scanned_);
            fence_ = opening_fence(line);
        }
        // What may be a link reference definition (in any container): it is read with every
        // block after it, and text above it may use it.
        if (line.find("]:") != NPOS) {
            if (first_definition_ == NPOS) first_definition_ = scanned_;
            ++definitions_;
        }
        blank_before_ = blank;
        scanned_ = next;
    }
}

std::size_t GfmStream::boundary(const std::vector<Parse::Top>& tops) const {
    int tries = 0;
    for (auto c = candidates_.rbegin(); c != candidates_.rend() && tries < 2; ++c) {
        const std::size_t at = *c;
        if (at <= open_ || at > first_definition_) continue;
        const std::size_t rel = at - open_;
        const std::size_t line_end = text_.find_first_of("\r\n", at) - open_;
        // The first top-level block with text at or after the candidate line must start on it,
        // and the block before it must end above it.
        auto top = std::find_if(tops.begin(), tops.end(), [&](const Parse::Top& t) {
            return t.first != NPOS && t.first >= rel;
        });
        if (top == tops.begin() || top == tops.end() || top->first >= line_end) continue;
        const Parse::Top& before = *(top - 1);
        if (before.last != NPOS && before.last >= rel) continue;
        ++tries;
        // Read alone from the candidate line, the text must show what it shows in place.
        const Events alone = parse_from(text_, at).events;
        const auto from = events_.begin() + static_cast<std::ptrdiff_t>(top->event);
        if (std::equal(alone.begin(), alone.end(), from, events_.end())) return at;
    }
    return 0;
}

void GfmStream::restart() {
    open_ = 0;
    events_.clear();
    scanned_ = 0;
    blank_before_ = true;
    fence_.clear();
    candidates_.clear();
    first_definition_ = NPOS;
    definitions_ = 0;
    scan_lines();
    definitions_read_ = definitions_;
    restarted_at_ = text_.size();
}

GfmStream::Change GfmStream::update(bool final) {
    Change change;
    if (settled_ > 0) {
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(settled_));
        settled_ = 0;
    }
    scan_lines();
    // Nothing is settled yet: every definition so far is read with the whole text.
    if (open_ == 0) definitions_read_ = definitions_;
    const std::size_t open_size = text_.size() - open_;
    const bool grown = text_.size() > read_;
    if (!final &&
        (!grown || (open_size > BIG_OPEN_PART && text_.size() - read_ < open_size / 16))) {
        change.kept = events_.size();
        return change;
    }
    // A new definition may be used by settled text: read everything again, but no more often
    // than each time the text grew by a quarter, and at the end.
    if (definitions_ > definitions_read_ &&
        (final || text_.size() - restarted_at_ >= restarted_at_ / 4)) {
        restart();
        change.restart = true;
    }

    Parse open = parse_from(text_, open_);
    const auto [was, is] =
        std::mismatch(events_.begin(), events_.end(), open.events.begin(), open.events.end());
    change.kept = static_cast<std::size_t>(was - events_.begin());
    if (was != events_.end() && is != open.events.end() && was->kind == EventKind::Text &&
        is->kind == EventKind::Text && is->text.starts_with(was->text)) {
        change.grew = true;
        change.grown_from = was->text;
    }
    events_ = std::move(open.events);
    read_ = text_.size();

    if (const std::size_t at = boundary(open.tops); at > 0) {
        const std::size_t rel = at - open_;
        const auto top = std::find_if(open.tops.begin(), open.tops.end(), [&](const Parse::Top& t) {
            return t.first != NPOS && t.first >= rel;
        });
        open_ = at;
        settled_ = top->event;
        change.settled = settled_;
        std::erase_if(candidates_, [&](std::size_t c) { return c <= open_; });
    }
    return change;
}

}  // namespace quorvel::ui::gfm
