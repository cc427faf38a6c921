#pragma once

// Depth-first pre-order search shared by the node types of both topology walks.

// The first node, the given one included, whose driver key equals `key`; null when none does.
template <class Node, class Key>
const Node* FindFirstByDriverKey(const Node& node, const Key& key, Key Node::*driverKey)
{
    if (node.*driverKey == key)
        return &node;
    for (const auto& child : node.m_lstChildren) {
        if (const Node* found = FindFirstByDriverKey(child, key, driverKey))
            return found;
    }
    return nullptr;
}
