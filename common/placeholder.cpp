// Replaced as the shared modules arrive.
