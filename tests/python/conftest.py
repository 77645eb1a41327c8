import os
import pathlib

import pytest

from scenario import Session
from watch_scenario import kde_session


@pytest.fixture(scope="session")
def build_dir() -> pathlib.Path:
    return pathlib.Path(os.environ.get("CORVANE_BUILD_DIR", "build/release"))


@pytest.fixture
def kde(tmp_path) -> Session:
    """A KDE session without the GNOME schema whose kioslaverc says direct."""
    return kde_session(tmp_path)
