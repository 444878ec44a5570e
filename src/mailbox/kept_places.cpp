#include "mailbox/kept_places.h"

#include <bit>
#include <numeric>

void TKeptPlaces::Reset(std::size_t count) {
    std::vector<uint32_t>().swap(tree_);
    places_ = size_ = count;
}

void TKeptPlaces::Append(std::size_t count) {
    const std::size_t first = places_ + 1;
    places_ += count;
    size_ += count;
    if (tree_.empty())
        return;
    // Each new node counts its own message and those of the nodes whose ranges make up the rest of its own.
    tree_.resize(places_ + 1);
    for (std::size_t node = first; node <= places_; ++node) {
        const std::size_t begin = node - (node & (~node + 1));
        uint32_t there = 1;
        for (std::size_t child = node - 1; child > begin; child -= child & (~child + 1))
            there += tree_[child];
        tree_[node] = there;
    }
}

// Every place holds one message: each node counts the places of its range, its lowest set bit.
void TKeptPlaces::BuildTree() {
    tree_.resize(places_ + 1);
    for (std::size_t node = 1; node <= places_; ++node)
        tree_[node] = static_cast<uint32_t>(node & (~node + 1));
}

uint32_t TKeptPlaces::PlaceOf(std::size_t number) const {
    if (tree_.empty())
        return static_cast<uint32_t>(number - 1);
    // Descends from the top: the last node whose prefix still holds fewer than `number` messages.
    std::size_t node = 0;
    std::size_t left = number;
    for (std::size_t bit = std::bit_floor(places_); bit != 0; bit >>= 1)
        if (node + bit <= places_ && tree_[node + bit] < left) {
            node += bit;
            left -= tree_[node];
        }
    return static_cast<uint32_t>(node); // the next node, counted from 1, is the place counted from 0
}

bool TKeptPlaces::Remove(std::size_t number) {
    if (number == 0 || number > size_)
        return false;
    if (tree_.empty())
        BuildTree();
    for (std::size_t node = PlaceOf(number) + std::size_t{1}; node <= places_; node += node & (~node + 1))
        --tree_[node];
    --size_;
    return true;
}

void TKeptPlaces::Places(std::vector<uint32_t>& places) const {
    places.clear();
    if (tree_.empty()) {
        places.resize(places_);
        std::iota(places.begin(), places.end(), uint32_t{0});
        return;
    }
    // How many are still there up to each place: a node's count plus that of the prefix before its range.
    std::vector<uint32_t> prefix(places_ + 1, 0);
    for (std::size_t node = 1; node <= places_; ++node) {
        prefix[node] = tree_[node] + prefix[node - (node & (~node + 1))];
        if (prefix[node] != prefix[node - 1])
            places.push_back(static_cast<uint32_t>(node - 1));
    }
}
