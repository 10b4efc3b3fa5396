#pragma once

// Turns a list model's rows into new ones the way views like it: removals, then the fewest moves
// (the rows outside one longest run already in order), then inserts, each announced in runs; and
// afterwards dataChanged for the runs of rows whose data differs. Never a reset.
//
// A model keeps its rows in a std::vector and names this struct its friend, so that it may
// announce the changes on the model's behalf:
//
//     friend struct RowDiff;
//     ...
//     RowDiff::applyOrder(*this, _rows, next, [](const Row &r) { return r.id; });
//     RowDiff::applyData(*this, _rows, next);

#include <QAbstractItemModel>
#include <QHash>
#include <QList>

#include <algorithm>
#include <utility>
#include <vector>

namespace tavo {

struct RowDiff {
    // Marks the members of one longest strictly increasing subsequence of `values` (patience
    // sorting, O(n log n)). Rows outside it are the fewest that must move to sort the rest.
    static std::vector<char> longestIncreasing(const std::vector<int> &values)
    {
        const int n = int(values.size());
        std::vector<int> tails; // tails[k]: index of the smallest last value of a run of length k + 1
        std::vector<int> previous(size_t(n), -1);
        for (int i = 0; i < n; ++i) {
            const auto at = std::lower_bound(tails.begin(), tails.end(), values[size_t(i)],
                                             [&values](int index, int value) { return values[size_t(index)] < value; });
            if (at != tails.begin())
                previous[size_t(i)] = *(at - 1);
            if (at == tails.end())
                tails.push_back(i);
            else
                *at = i;
        }
        std::vector<char> member(size_t(n), 0);
        for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)])
            member[size_t(i)] = 1;
        return member;
    }

    // Moves one row so that it ends at `to` (an index after the move); `companion`, a list kept
    // beside the rows, moves with them.
    template <typename Model, typename Row>
    static void moveRow(Model &model, std::vector<Row> &rows, int from, int to, std::vector<int> *companion = nullptr)
    {
        // Qt counts the destination before the row leaves its place.
        model.beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        const auto move = [from, to](auto &list) {
            if (from < to)
                std::rotate(list.begin() + from, list.begin() + from + 1, list.begin() + to + 1);
            else
                std::rotate(list.begin() + to, list.begin() + from, list.begin() + from + 1);
        };
        move(rows);
        if (companion)
            move(*companion);
        model.endMoveRows();
    }

    // Brings `rows` into the order of `next` (rows are the same when `keyOf` gives the same key;
    // keys are unique in each list). The rows' data is left as it was: applyData compares it
    // afterwards. The usual change, one row moved (a chat lifted to the top by a new message), is
    // found by comparing the keys from both ends.
    template <typename Model, typename Row, typename KeyOf>
    static void applyOrder(Model &model, std::vector<Row> &rows, const std::vector<Row> &next, KeyOf keyOf)
    {
        // A model without rows takes the new ones in one insert: there is nothing to match.
        if (rows.empty()) {
            if (!next.empty()) {
                model.beginInsertRows({}, 0, int(next.size()) - 1);
                rows = next;
                model.endInsertRows();
            }
            return;
        }
        const auto sameKey = [&keyOf](const Row &a, const Row &b) { return keyOf(a) == keyOf(b); };
        if (rows.size() == next.size()) {
            size_t first = 0;
            size_t end = rows.size();
            while (first < end && sameKey(rows[first], next[first]))
                ++first;
            if (first == end)
                return;
            while (sameKey(rows[end - 1], next[end - 1]))
                --end;
            if (sameKey(next[first], rows[end - 1])
                && std::equal(rows.begin() + qsizetype(first), rows.begin() + qsizetype(end - 1),
                              next.begin() + qsizetype(first + 1), sameKey)) {
                moveRow(model, rows, int(end - 1), int(first));
                return;
            }
            if (sameKey(next[end - 1], rows[first])
                && std::equal(rows.begin() + qsizetype(first + 1), rows.begin() + qsizetype(end),
                              next.begin() + qsizetype(first), sameKey)) {
                moveRow(model, rows, int(first), int(end - 1));
                return;
            }
        }

        using Key = std::decay_t<decltype(keyOf(next.front()))>;
        QHash<Key, int> position; // key -> row in `next`
        position.reserve(qsizetype(next.size()));
        for (size_t i = 0; i < next.size(); ++i)
            position.insert(keyOf(next[i]), int(i));

        // Removals from the end, in runs.
        for (int i = int(rows.size()) - 1; i >= 0;) {
            if (position.contains(keyOf(rows[size_t(i)]))) {
                --i;
                continue;
            }
            const int last = i;
            while (i >= 0 && !position.contains(keyOf(rows[size_t(i)])))
                --i;
            model.beginRemoveRows({}, i + 1, last);
            rows.erase(rows.begin() + (i + 1), rows.begin() + (last + 1));
            model.endRemoveRows();
        }

        // Each row that moves goes right after the row placed before it in `next`: every row with
        // a lower target is in place by then (the run in order from the start, the moved ones in
        // turn).
        std::vector<int> target(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            target[i] = position.value(keyOf(rows[i]));
        const std::vector<char> inOrder = longestIncreasing(target);
        std::vector<int> moving;
        for (size_t i = 0; i < target.size(); ++i)
            if (!inOrder[i])
                moving.push_back(target[i]);
        std::sort(moving.begin(), moving.end());
        for (const int t : moving) {
            int from = -1;
            int before = -1; // the row with the highest target below t
            for (int i = 0; i < int(target.size()); ++i) {
                const int ti = target[size_t(i)];
                if (ti == t)
                    from = i;
                else if (ti < t && (before < 0 || ti > target[size_t(before)]))
                    before = i;
            }
            if (from != before + 1)
                moveRow(model, rows, from, from < before ? before : before + 1, &target);
        }

        // The rows left are those of `next` in its order; the new ones go in between, in runs.
        for (size_t i = 0; i < next.size();) {
            if (i < rows.size() && sameKey(rows[i], next[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < next.size() && (i >= rows.size() || !sameKey(next[end], rows[i])))
                ++end;
            model.beginInsertRows({}, int(i), int(end) - 1);
            rows.insert(rows.begin() + qsizetype(i), next.begin() + qsizetype(i), next.begin() + qsizetype(end));
            model.endInsertRows();
            i = end;
        }
    }

    // Takes the data of `next` (in the same order as the rows by now) and announces the runs of
    // rows whose data changed, naming `roles` when only those can change (all roles when empty).
    template <typename Model, typename Row>
    static void applyData(Model &model, std::vector<Row> &rows, std::vector<Row> &next, const QList<int> &roles = {})
    {
        const int n = int(rows.size());
        for (int i = 0; i < n;) {
            if (rows[size_t(i)] == next[size_t(i)]) {
                ++i;
                continue;
            }
            const int first = i;
            while (i < n && !(rows[size_t(i)] == next[size_t(i)])) {
                rows[size_t(i)] = std::move(next[size_t(i)]);
                ++i;
            }
            Q_EMIT model.dataChanged(model.index(first), model.index(i - 1), roles);
        }
    }
};

} // namespace tavo
