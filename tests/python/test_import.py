import corvane


def test_module_imports_with_empty_doc():
    assert corvane.__doc__ == ""
