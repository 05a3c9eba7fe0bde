#include "removed_runs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "redaction_core/content/geometry.hpp"
#include "redaction_core/content/path_cut.hpp"

namespace redaction_core::content::rewrite_detail {
namespace {

using saprel::ContentOperation;
using saprel::PdfObject;

constexpr double kEpsilon = 1e-6;
// How many plans are made, each leaving one more run unmerged, before no run is merged at all.
constexpr int kMaxPlans = 8;

struct Vec {
    double x = 0.0;
    double y = 0.0;
};

Vec operator+(Vec a, Vec b) {
    return Vec{a.x + b.x, a.y + b.y};
}
Vec operator-(Vec a, Vec b) {
    return Vec{a.x - b.x, a.y - b.y};
}
bool is_zero(Vec v) {
    return std::fabs(v.x) <= kEpsilon && std::fabs(v.y) <= kEpsilon;
}
bool is_finite(Vec v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}
// A show's advance or TJ number moves the pen along the line, or down the page in vertical writing.
Vec along(bool vertical, double amount) {
    return vertical ? Vec{0.0, amount} : Vec{amount, 0.0};
}

bool is_show(std::string_view name) {
    return name == "Tj" || name == "TJ" || name == "'" || name == "\"";
}
bool starts_line(std::string_view name) {
    return name == "'" || name == "\"";
}

// The operands of an operator as `count` finite numbers.
std::optional<std::vector<double>> numbers_of(const ContentOperation& op, std::size_t count) {
    if (op.operands.size() != count) return std::nullopt;
    std::vector<double> out;
    for (const PdfObject& operand : op.operands) {
        if (!operand.is(saprel::ObjectKind::Integer) && !operand.is(saprel::ObjectKind::Real))
            return std::nullopt;
        const auto value = saprel::object_as_float(operand);
        if (!value || !std::isfinite(*value)) return std::nullopt;
        out.push_back(*value);
    }
    return out;
}

// What is written for one operation of a run.
struct OpPlan {
    bool drop_lead = false;               // the show's leading advance goes to the merged move
    bool drop_trail = false;              // the show's trailing advance goes to the merged move
    bool drop_line = false;               // the line move (Td, TD, Tm, T*, the T* of ' and ") goes too
    std::optional<Vec> line_fix;          // or is written as this Td, which starts the line where it did
    std::vector<ContentOperation> before; // the merged move, written before the show's glyphs
};

struct Plan {
    std::unordered_map<std::uint64_t, OpPlan> ops;
    // A merged run after which the line start could not be put back where the input had it.
    std::optional<std::uint64_t> failed;
};

// A line move of a run: what it does, read from its operands.
struct LineMove {
    std::uint64_t index = 0;
    std::optional<Vec> shift;  // Td, TD, T*: the move of the line start
    std::optional<Matrix> set; // Tm: the matrix it sets
};

struct Run {
    std::optional<std::uint64_t> opener; // the show whose trailing removed glyphs open the run
    std::vector<std::uint64_t> emptied;  // shows of the run that draw no glyph
    std::vector<std::uint64_t> moves;    // its line moves
    std::optional<LineMove> first_move;  // none when ill-formed
    bool first_move_known = false;
    bool removed = false;    // some removed glyph lies in the run
    std::size_t written = 0; // the displacements the run's operations write on their own
    bool mergeable = true;   // every move of the run is understood
    bool moved = false;
    std::optional<Matrix> set; // the last Tm of the run
    Vec line;                  // the line moves since the run's start or its last Tm
    Vec advance;               // the pen's advance since the last line move
};

class Planner {
public:
    Planner(std::span<const ContentOperation> operations,
            const std::unordered_map<std::uint64_t, RewrittenShow>& rewritten,
            const std::unordered_map<std::uint64_t, const TextShow*>& shows, double initial_leading,
            const std::set<std::uint64_t>& unmerged, bool merge_none)
        : operations_(operations), rewritten_(rewritten), shows_(shows), unmerged_(unmerged),
          merge_none_(merge_none) {
        if (std::isfinite(initial_leading)) leading_ = initial_leading;
    }

    Plan plan() {
        for (std::uint64_t i = 0; i < operations_.size(); ++i)
            step(i);
        if (in_text_) finish(std::nullopt, operations_.size());
        return std::move(plan_);
    }

private:
    void step(std::uint64_t i) {
        const ContentOperation& op = operations_[i];
        const std::string_view name = op.operator_;
        if (name == "q") {
            saved_.push_back(leading_);
        } else if (name == "Q") {
            if (!saved_.empty()) {
                leading_ = saved_.back();
                saved_.pop_back();
            }
        } else if (name == "TL") {
            const auto n = numbers_of(op, 1);
            leading_ = n ? std::optional<double>((*n)[0]) : std::nullopt;
        } else if (name == "BT") {
            if (in_text_) finish(std::nullopt, i);
            in_text_ = true;
            shown_ = false;
            run_ = Run{};
            error_ = Vec{};
            error_source_.reset();
        } else if (name == "ET") {
            if (in_text_) finish(std::nullopt, i);
            in_text_ = false;
        } else if (name == "Td" || name == "TD" || name == "Tm" || name == "T*") {
            if (in_text_) {
                run_.moves.push_back(i);
                line_move(i, op);
            } else if (name == "TD") {
                const auto n = numbers_of(op, 2);
                leading_ = n ? std::optional<double>(-(*n)[1]) : std::nullopt;
            }
        } else if (is_show(name) && in_text_) {
            show(i, op);
        }
    }

    void line_move(std::uint64_t i, const ContentOperation& op) {
        const std::string_view name = op.operator_;
        std::optional<LineMove> move;
        if (name == "Tm") {
            if (const auto n = numbers_of(op, 6))
                move =
                    LineMove{i, std::nullopt, Matrix{(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5]}};
        } else if (name == "T*" || starts_line(name)) {
            if (leading_) move = LineMove{i, Vec{0.0, -*leading_}, std::nullopt};
        } else if (const auto n = numbers_of(op, 2)) {
            move = LineMove{i, Vec{(*n)[0], (*n)[1]}, std::nullopt};
            if (name == "TD") leading_ = -(*n)[1];
        } else if (name == "TD") {
            leading_.reset();
        }
        if (!shown_ && !run_.removed) {
            // The text object is placed before it shows anything: no run has begun.
            run_.first_move_known = true;
            run_.first_move = move;
            restore_line_start();
            run_ = Run{};
            return;
        }
        if (!run_.first_move_known) {
            run_.first_move_known = true;
            run_.first_move = move;
        }
        run_.moved = true;
        ++run_.written;
        run_.advance = Vec{};
        if (!move) {
            run_.mergeable = false;
        } else if (move->set) {
            run_.set = move->set;
            run_.line = Vec{};
        } else {
            run_.line = run_.line + *move->shift;
        }
    }

    void show(std::uint64_t i, const ContentOperation& op) {
        if (starts_line(op.operator_)) line_move(i, op);
        const auto found = rewritten_.find(i);
        const RewrittenShow* rewritten = found != rewritten_.end() ? &found->second : nullptr;
        const auto walked = shows_.find(i);
        const TextShow* laid_out = walked != shows_.end() ? walked->second : nullptr;
        const bool glyphless = rewritten == nullptr && laid_out != nullptr &&
                               std::none_of(laid_out->glyphs.begin(), laid_out->glyphs.end(),
                                            [](const Glyph& g) { return !g.is_gap(); });
        if ((rewritten != nullptr && !rewritten->keeps_glyph) || glyphless) {
            double amount = 0.0;
            if (rewritten != nullptr) {
                amount = rewritten->lead;
                run_.removed = true;
            } else {
                for (const Glyph& g : laid_out->glyphs)
                    amount += g.gap().value_or(0.0);
            }
            if (std::fabs(amount) > kEpsilon) ++run_.written;
            run_.advance = run_.advance + along(rewritten ? rewritten->vertical : laid_out->vertical, amount);
            run_.emptied.push_back(i);
            return;
        }
        if (rewritten != nullptr) {
            run_.advance = run_.advance + along(rewritten->vertical, rewritten->lead);
            run_.removed = run_.removed || rewritten->lead_removed;
            if (std::fabs(rewritten->lead) > kEpsilon) ++run_.written;
        }
        finish(i, i);
        shown_ = true;
        if (rewritten != nullptr && rewritten->trail_removed) {
            run_.opener = i;
            run_.removed = true;
            run_.advance = along(rewritten->vertical, rewritten->trail);
            if (std::fabs(rewritten->trail) > kEpsilon) ++run_.written;
        }
    }

    // The move that takes the pen from the run's start to the closing show's first kept glyph; none when
    // it cannot be written as one operation.
    std::optional<std::vector<ContentOperation>> merged_move(std::uint64_t closer, Vec& error_after) const {
        std::vector<ContentOperation> out;
        if (!run_.moved) {
            error_after = error_;
            const Vec total = run_.advance;
            if (!is_finite(total)) return std::nullopt;
            if (is_zero(total)) return out;
            bool vertical = false;
            double size = 0.0;
            double scale = 1.0;
            if (const auto found = rewritten_.find(closer); found != rewritten_.end()) {
                vertical = found->second.vertical;
                size = found->second.font_size;
                scale = found->second.horizontal_scale;
            } else if (const auto walked = shows_.find(closer); walked != shows_.end()) {
                vertical = walked->second->vertical;
                size = walked->second->font_size;
                scale = walked->second->horizontal_scale;
            } else {
                return std::nullopt;
            }
            if (std::fabs(vertical ? total.x : total.y) > kEpsilon) return std::nullopt;
            const Adjustment number = adjustment_number(vertical ? total.y : total.x, vertical, size, scale);
            if (!number.writable) return std::nullopt;
            if (number.number) {
                saprel::Array array;
                array.push_back(PdfObject::real(*number.number));
                saprel::Array operands;
                operands.push_back(PdfObject(std::move(array)));
                out.push_back(saprel::new_operation("TJ", std::move(operands)));
            }
            return out;
        }
        error_after = run_.advance;
        const Vec shift = run_.line + run_.advance;
        if (!run_.set) {
            const Vec d = shift - error_;
            if (!is_finite(d)) return std::nullopt;
            out.push_back(saprel::new_operation("Td", real_operands({d.x, d.y})));
            return out;
        }
        const Matrix m = matrix_concat(Matrix::translation(shift.x, shift.y), *run_.set);
        const double values[] = {m.a, m.b, m.c, m.d, m.e, m.f};
        for (const double v : values)
            if (!std::isfinite(v)) return std::nullopt;
        out.push_back(saprel::new_operation("Tm", real_operands(values)));
        return out;
    }

    // Ends the run at the show `closer` that keeps a glyph, or at the end of the text object.
    void finish(std::optional<std::uint64_t> closer, std::uint64_t id) {
        Vec error_after = error_;
        std::optional<std::vector<ContentOperation>> move;
        // A run whose operations write one displacement or none is left as it is.
        const bool merge =
            !merge_none_ && run_.removed && run_.written > 1 && run_.mergeable && !unmerged_.contains(id);
        if (merge && closer) {
            move = merged_move(*closer, error_after);
        } else if (merge) {
            move.emplace();
            error_after = Vec{};
        }
        if (move) {
            if (run_.opener) plan_.ops[*run_.opener].drop_trail = true;
            for (const std::uint64_t i : run_.emptied) {
                plan_.ops[i].drop_lead = true;
                plan_.ops[i].drop_line = true;
            }
            for (const std::uint64_t i : run_.moves)
                plan_.ops[i].drop_line = true;
            if (closer) {
                OpPlan& at = plan_.ops[*closer];
                at.drop_lead = rewritten_.contains(*closer);
                at.drop_line = true;
                at.before = std::move(*move);
            }
            if (run_.moved || !closer) error_source_ = id;
            error_ = error_after;
        } else {
            restore_line_start();
        }
        if (is_zero(error_)) error_source_.reset();
        run_ = Run{};
    }

    // Writes the run's first line move so that the line starts where the input has it after a merged run
    // left it elsewhere.
    void restore_line_start() {
        if (is_zero(error_) || !run_.first_move_known) return;
        const std::optional<LineMove>& move = run_.first_move;
        if (!move) {
            if (!plan_.failed)
                plan_.failed = error_source_.value_or(std::numeric_limits<std::uint64_t>::max());
        } else if (move->shift) {
            plan_.ops[move->index].line_fix = *move->shift - error_;
        }
        error_ = Vec{};
        error_source_.reset();
    }

    std::span<const ContentOperation> operations_;
    const std::unordered_map<std::uint64_t, RewrittenShow>& rewritten_;
    const std::unordered_map<std::uint64_t, const TextShow*>& shows_;
    const std::set<std::uint64_t>& unmerged_;
    const bool merge_none_;
    Plan plan_;
    std::optional<double> leading_;
    std::vector<std::optional<double>> saved_;
    bool in_text_ = false;
    bool shown_ = false; // the text object has shown a kept glyph
    Run run_;
    Vec error_;                                 // where the line starts, less where the input starts it
    std::optional<std::uint64_t> error_source_; // the merged run that moved it
};

void push_number(saprel::Array& array, double advance, const RewrittenShow& show) {
    const Adjustment number =
        adjustment_number(advance, show.vertical, show.font_size, show.horizontal_scale);
    if (number.number) array.push_back(PdfObject::real(*number.number));
}

// The operations written for one show or line move of `plan`.
std::vector<ContentOperation> written(const ContentOperation& op, const RewrittenShow* rewritten,
                                      const OpPlan& plan) {
    std::vector<ContentOperation> ops;
    const std::string_view name = op.operator_;
    if (name == "\"") {
        auto operand_or_zero = [&](std::size_t k) {
            return k < op.operands.size() ? op.operands[k] : PdfObject::real(0.0f);
        };
        ops.push_back(saprel::new_operation("Tw", {operand_or_zero(0)}));
        ops.push_back(saprel::new_operation("Tc", {operand_or_zero(1)}));
    }
    if (name == "TD" && op.operands.size() == 2 && (plan.drop_line || plan.line_fix)) {
        // The leading TD sets stays.
        const auto n = numbers_of(op, 2);
        if (n) ops.push_back(saprel::new_operation("TL", real_operands({-(*n)[1]})));
    }
    if (name == "T*" || name == "Td" || name == "TD" || name == "Tm" || starts_line(name)) {
        if (plan.line_fix) {
            ops.push_back(saprel::new_operation("Td", real_operands({plan.line_fix->x, plan.line_fix->y})));
        } else if (!plan.drop_line) {
            if (!starts_line(name))
                ops.push_back(op);
            else
                ops.push_back(saprel::new_operation("T*", {}));
        }
    }
    ops.insert(ops.end(), plan.before.begin(), plan.before.end());
    if (!is_show(name)) return ops;
    if (rewritten != nullptr) {
        saprel::Array array;
        if (!plan.drop_lead) push_number(array, rewritten->lead, *rewritten);
        array.insert(array.end(), rewritten->middle.begin(), rewritten->middle.end());
        if (!plan.drop_trail && rewritten->keeps_glyph) push_number(array, rewritten->trail, *rewritten);
        if (array.empty() && plan.drop_lead) return ops;
        saprel::Array operands;
        operands.push_back(PdfObject(std::move(array)));
        ops.push_back(saprel::new_operation("TJ", std::move(operands)));
    } else if (!plan.drop_lead && !op.operands.empty()) {
        // A show the run leaves as it was, but for its line move.
        if (starts_line(name))
            ops.push_back(saprel::new_operation("Tj", {op.operands.back()}));
        else
            ops.push_back(op);
    }
    return ops;
}

} // namespace

Adjustment adjustment_number(double advance, bool vertical, double font_size, double horizontal_scale) {
    if (!(std::fabs(advance) > kEpsilon)) return Adjustment{!std::isnan(advance), std::nullopt};
    const double scale = vertical ? 1.0 : horizontal_scale;
    const bool usable = std::fabs(font_size) > kEpsilon && std::fabs(scale) > kEpsilon;
    const float number = static_cast<float>(advance * -1000.0 / (font_size * scale));
    if (!usable || !std::isfinite(number)) return Adjustment{false, std::nullopt};
    return Adjustment{true, number};
}

std::unordered_map<std::uint64_t, std::vector<ContentOperation>>
write_rewritten_shows(std::span<const ContentOperation> operations,
                      const std::unordered_map<std::uint64_t, RewrittenShow>& rewritten,
                      const std::unordered_map<std::uint64_t, const TextShow*>& shows, double initial_leading,
                      bool merge_runs) {
    std::unordered_map<std::uint64_t, std::vector<ContentOperation>> out;
    if (rewritten.empty()) return out;
    std::set<std::uint64_t> unmerged;
    Plan plan;
    for (int attempt = 0;; ++attempt) {
        plan = Planner(operations, rewritten, shows, initial_leading, unmerged,
                       !merge_runs || attempt >= kMaxPlans)
                   .plan();
        if (!plan.failed) break;
        unmerged.insert(*plan.failed);
    }
    for (const auto& [index, show] : rewritten)
        if (index < operations.size() && !plan.ops.contains(index))
            out.emplace(index, written(operations[index], &show, OpPlan{}));
    for (const auto& [index, op_plan] : plan.ops) {
        if (index >= operations.size()) continue;
        const auto found = rewritten.find(index);
        out.insert_or_assign(
            index, written(operations[index], found != rewritten.end() ? &found->second : nullptr, op_plan));
    }
    return out;
}

} // namespace redaction_core::content::rewrite_detail
