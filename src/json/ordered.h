// The member container of insertion-ordered JSON objects: the members in a vector, in the order
// they were added, with a hash index of the keys beside it once an object grows past a few
// members. Looking a key up, adding a member and so parsing or building an object of n members
// cost O(1) on average per member, not O(n), so large objects stay linear whatever the caller
// does (parse, operator[], find, contains, emplace).
//
// It offers the interface the JSON library uses on its object type, the same as the library's
// own order-keeping map. Iteration is the vector's, so the members come out in insertion order
// and the encoder writes exactly what it wrote before.
//
// The index records how many members it covers. Members appended after that are indexed at the
// next lookup; anything that removes or reorders members drops the index and the next lookup
// rebuilds it from the vector, so a change through the plain vector interface can never leave
// it pointing at the wrong member.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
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
    // Transparent: members can be looked up by any string-like key without a copy.
    using key_compare = std::equal_to<>;

    IndexedOrderedMap() noexcept(noexcept(Container())) : Container{} {}
    explicit IndexedOrderedMap(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
    template <class It>
    IndexedOrderedMap(It first, It last, const Allocator& alloc = Allocator()) : Container{alloc} {
        insert(first, last);
    }
    IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container{alloc} {
        insert(init.begin(), init.end());
    }

    // Adds the member unless the key is present; either way returns where the key's member is.
    template <class KeyType>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& t) {
        if (const size_t pos = position(key); pos != npos) return {at_(pos), false};
        Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(t));
        return {std::prev(this->end()), true};
    }

    // Appends a member whose key the caller knows is not present, without looking it up.
    void appendNew(Key key, T t) { Container::emplace_back(std::move(key), std::move(t)); }

    template <class KeyType>
    T& operator[](KeyType&& key) {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }
    template <class KeyType>
    const T& operator[](KeyType&& key) const {
        return at(key);
    }

    template <class KeyType>
    T& at(const KeyType& key) {
        const size_t pos = position(key);
        if (pos == npos) throw std::out_of_range("key not found");
        return at_(pos)->second;
    }
    template <class KeyType>
    const T& at(const KeyType& key) const {
        const size_t pos = position(key);
        if (pos == npos) throw std::out_of_range("key not found");
        return at_(pos)->second;
    }

    template <class KeyType>
    size_type count(const KeyType& key) const {
        return position(key) == npos ? 0 : 1;
    }

    template <class KeyType>
    iterator find(const KeyType& key) {
        const size_t pos = position(key);
        return pos == npos ? this->end() : at_(pos);
    }
    template <class KeyType>
    const_iterator find(const KeyType& key) const {
        const size_t pos = position(key);
        return pos == npos ? this->end() : at_(pos);
    }

    template <class KeyType, std::enable_if_t<!std::is_convertible_v<KeyType, const_iterator> &&
                                                  !std::is_convertible_v<KeyType, iterator>,
                                              int> = 0>
    size_type erase(const KeyType& key) {
        const size_t pos = position(key);
        if (pos == npos) return 0;
        erase(at_(pos));
        return 1;
    }

    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }

    // Removes [first, last) keeping the order of the rest.
    iterator erase(iterator first, iterator last) {
        if (first == last) return first;
        const auto removed = std::distance(first, last);
        const auto offset = std::distance(Container::begin(), first);
        // The keys are const, so members move down by being destroyed and made anew in place.
        for (auto it = first; std::next(it, removed) != Container::end(); ++it) {
            it->~value_type();
            new (&*it) value_type{std::move(*std::next(it, removed))};
        }
        Container::resize(this->size() - static_cast<size_type>(removed));
        dropIndex();
        return Container::begin() + offset;
    }

    void clear() noexcept {
        Container::clear();
        dropIndex();
    }

    std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
    std::pair<iterator, bool> insert(const value_type& value) {
        if (const size_t pos = position(value.first); pos != npos) return {at_(pos), false};
        Container::push_back(value);
        return {std::prev(this->end()), true};
    }
    template <class InputIt, class = std::enable_if_t<std::is_convertible_v<
                                 typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it) insert(*it);
    }

private:
    static constexpr size_t npos = static_cast<size_t>(-1);
    // Below this many members a straight scan is cheaper than hashing.
    static constexpr size_t kIndexFrom = 16;

    iterator at_(size_t pos) { return this->begin() + static_cast<std::ptrdiff_t>(pos); }
    const_iterator at_(size_t pos) const { return this->begin() + static_cast<std::ptrdiff_t>(pos); }
    std::string_view keyAt(size_t pos) const { return std::string_view(Container::operator[](pos).first); }
    static size_t hashOf(std::string_view k) { return std::hash<std::string_view>{}(k); }

    template <class KeyType>
    size_t position(const KeyType& key) const {
        const std::string_view k(key);
        const size_t n = this->size();
        if (n < kIndexFrom) {
            for (size_t i = 0; i < n; ++i) {
                if (keyAt(i) == k) return i;
            }
            return npos;
        }
        syncIndex();
        const size_t mask = slots_.size() - 1;
        for (size_t s = hashOf(k) & mask;; s = (s + 1) & mask) {
            const size_t slot = slots_[s];
            if (slot == 0) return npos;
            if (keyAt(slot - 1) == k) return slot - 1;
        }
    }

    // Brings the index up to the members: indexes the ones appended since, and rebuilds it
    // (twice the room) when it would be more than half full or covers more than there is.
    void syncIndex() const {
        const size_t n = this->size();
        if (indexed_ == n && !slots_.empty()) return;
        if (slots_.empty() || indexed_ > n || n * 2 > slots_.size()) {
            size_t capacity = 64;
            while (capacity < n * 2) capacity *= 2;
            slots_.assign(capacity, 0);
            indexed_ = 0;
        }
        const size_t mask = slots_.size() - 1;
        for (; indexed_ < n; ++indexed_) {
            size_t s = hashOf(keyAt(indexed_)) & mask;
            while (slots_[s] != 0) s = (s + 1) & mask;
            slots_[s] = indexed_ + 1;
        }
    }

    void dropIndex() noexcept {
        slots_.clear();
        indexed_ = 0;
    }

    // Open addressing with linear probing: member position + 1, 0 for an empty slot.
    mutable std::vector<size_t> slots_;
    // How many members (from the first) the index holds.
    mutable size_t indexed_ = 0;
};

// Appends the member without looking its key up; the caller guarantees that `object` is an
// object without `key`.
template <class J>
void appendNewMember(J& object, std::string key, J value) {
    object.template get_ref<typename J::object_t&>().appendNew(std::move(key), std::move(value));
}

}  // namespace zelk
