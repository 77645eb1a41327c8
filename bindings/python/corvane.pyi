"""Type stubs for the corvane extension module."""
