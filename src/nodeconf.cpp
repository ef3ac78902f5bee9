// Placeholder until the node document lands.
