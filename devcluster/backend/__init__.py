"""The dev cluster's backend: one HTTP server behind the gateway, routing to service modules."""
