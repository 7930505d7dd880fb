// The member container of insertion-ordered JSON objects: a vector of members in insertion
// order, with a hash index over the keys once an object grows past a few members, so that
// building, looking up and parsing an object of n members costs O(n), not O(n²).
//
// It offers the interface the JSON library uses on its object type (the same as the
// library's own order-keeping map). The index is rebuilt from the vector whenever the
// element count no longer matches what it has seen, so a change made through the plain
// vector interface (clear, push_back, pop_back) can never leave it pointing at the wrong
// member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelk {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct IndexedOrderedMap : std::vector<std::pair<const Key, T>, Allocator> {
    using key_type = Key;
    using mapped_type = T;
    using Container = std::vector<std::pair<const Key, T>, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using value_type = typename Container::value_type;
    using key_compare = std::equal_to<>;

    IndexedOrderedMap() noexcept(noexcept(Container())) : Container{} {}
    explicit IndexedOrderedMap(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
    template <class It>
    IndexedOrderedMap(It first, It last, const Allocator& alloc = Allocator()) : Container{alloc} {
        insert(first, last);
    }
    IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
        : Container{alloc} {
        insert(init.begin(), init.end());
    }

    template <class KeyType>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& t) {
        if (auto pos = position(key); pos != npos) return {this->begin() + static_cast<std::ptrdiff_t>(pos), false};
        Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(t));
        noteAppended();
        return {std::prev(this->end()), true};
    }

    template <class KeyType>
    T& operator[](KeyType&& key) {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }
    template <class KeyType>
    const T& operator[](KeyType&& key) const {
        return at(std::forward<KeyType>(key));
    }

    template <class KeyType>
    T& at(const KeyType& key) {
        auto it = find(key);
        if (it == this->end()) throw std::out_of_range("key not found");
        return it->second;
    }
    template <class KeyType>
    const T& at(const KeyType& key) const {
        auto it = find(key);
        if (it == this->end()) throw std::out_of_range("key not found");
        return it->second;
    }

    template <class KeyType>
    size_type count(const KeyType& key) const {
        return position(key) == npos ? 0 : 1;
    }

    template <class KeyType>
    iterator find(const KeyType& key) {
        const size_t pos = position(key);
        return pos == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(pos);
    }
    template <class KeyType>
    const_iterator find(const KeyType& key) const {
        const size_t pos = position(key);
        return pos == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(pos);
    }

    template <class KeyType, std::enable_if_t<!std::is_convertible_v<KeyType, const_iterator>, int> = 0>
    size_type erase(const KeyType& key) {
        auto it = find(key);
        if (it == this->end()) return 0;
        erase(it);
        return 1;
    }

    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }

    iterator erase(iterator first, iterator last) {
        if (first == last) return first;
        const auto affected = std::distance(first, last);
        const auto offset = std::distance(Container::begin(), first);
        // The keys are const, so members are moved down by destroying and re-creating them.
        for (auto it = first; std::next(it, affected) != Container::end(); ++it) {
            it->~value_type();
            new (&*it) value_type{std::move(*std::next(it, affected))};
        }
        Container::resize(this->size() - static_cast<size_type>(affected));
        dropIndex();
        return Container::begin() + offset;
    }

    void clear() noexcept {
        Container::clear();
        dropIndex();
    }

    std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
    std::pair<iterator, bool> insert(const value_type& value) {
        if (auto pos = position(value.first); pos != npos) {
            return {this->begin() + static_cast<std::ptrdiff_t>(pos), false};
        }
        Container::push_back(value);
        noteAppended();
        return {std::prev(this->end()), true};
    }
    template <class InputIt,
              class = std::enable_if_t<std::is_convertible_v<typename std::iterator_traits<InputIt>::iterator_category,
                                                             std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it) insert(*it);
    }

private:
    static constexpr size_t npos = static_cast<size_t>(-1);
    // Below this many members a straight scan beats hashing.
    static constexpr size_t kIndexFrom = 16;

    static std::string_view view(const Key& k) { return std::string_view(k); }
    template <class KeyType>
    static std::string_view view(const KeyType& k) {
        return std::string_view(k);
    }
    const value_type& member(size_t i) const { return Container::operator[](i); }
    static size_t hashOf(std::string_view k) { return std::hash<std::string_view>{}(k); }

    template <class KeyType>
    size_t position(const KeyType& key) const {
        const std::string_view k = view(key);
        if (this->size() < kIndexFrom) {
            for (size_t i = 0; i < this->size(); ++i) {
                if (view(member(i).first) == k) return i;
            }
            return npos;
        }
        ensureIndex();
        const size_t mask = slots_.size() - 1;
        for (size_t s = hashOf(k) & mask;; s = (s + 1) & mask) {
            const size_t slot = slots_[s];
            if (slot == 0) return npos;
            if (view(member(slot - 1).first) == k) return slot - 1;
        }
    }

    // Builds the index when it is missing or does not match the members.
    void ensureIndex() const {
        if (indexed_ == this->size() && !slots_.empty()) return;
        size_t capacity = 64;
        while (capacity < this->size() * 2) capacity *= 2;
        slots_.assign(capacity, 0);
        indexed_ = 0;
        for (size_t i = 0; i < this->size(); ++i) place(i);
    }

    void place(size_t pos) const {
        const size_t mask = slots_.size() - 1;
        size_t s = hashOf(view(member(pos).first)) & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = pos + 1;
        indexed_ = pos + 1;
    }

    // After one member was appended: index it too, or let the next lookup rebuild the index.
    void noteAppended() {
        const size_t pos = this->size() - 1;
        if (slots_.empty() || indexed_ != pos || this->size() * 2 > slots_.size()) {
            dropIndex();
            return;
        }
        place(pos);
    }

    void dropIndex() noexcept {
        slots_.clear();
        indexed_ = 0;
    }

    // Open addressing: member position + 1, 0 for an empty slot. Kept at most half full.
    mutable std::vector<size_t> slots_;
    mutable size_t indexed_ = 0;
};

}  // namespace zelk
