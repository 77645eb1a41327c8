"""GLib, GObject and GIO are optional at run time: the module never links them."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import corvane

GLIB_LIBRARIES = ("libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0")


def test_the_module_needs_no_glib_library():
    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("readelf is not installed")
    listing = subprocess.run(
        [readelf, "-d", "-W", corvane.__file__], capture_output=True, text=True, check=True
    ).stdout
    assert "(NEEDED)" in listing
    for name in ("libglib-2.0", "libgobject-2.0", "libgio-2.0"):
        assert name not in listing


def test_the_module_imports_and_reads_where_glib_cannot_be_found(build_dir, tmp_path):
    audit = pathlib.Path(build_dir) / "tests" / "libcorvane_hide_glib.so"
    if not audit.exists():
        pytest.skip(f"the loader audit module is not built: {audit}")
    log = pathlib.Path(build_dir) / "tests" / "python-hide-glib.log"
    log.unlink(missing_ok=True)
    env = dict(os.environ)
    env.update(
        LD_AUDIT=str(audit.resolve()),
        CORVANE_AUDIT_HIDE=":".join(GLIB_LIBRARIES),
        CORVANE_AUDIT_LOG=str(log.resolve()),
    )
    # A KDE session whose kioslaverc names a proxy: without GLib, GSettings is simply absent,
    # neither an error nor a fallback, and the other stores are read as usual.
    config = tmp_path / "config"
    config.mkdir()
    (config / "kioslaverc").write_text("[Proxy Settings]\nProxyType=1\nhttpProxy=kde.example 3128\n")
    env.update(XDG_CURRENT_DESKTOP="KDE", XDG_CONFIG_HOME=str(config), XDG_CONFIG_DIRS=str(tmp_path / "none"))
    code = (
        "import corvane\n"
        "d = corvane.read(env={'https_proxy': 'http://env.example:8080'}).diagnostics()\n"
        "print(d.sources, d.fallbacks, d.os_readable)\n"
        "maps = open('/proc/self/maps').read()\n"
        "print('glib mapped' if 'libglib-2.0' in maps or 'libgio-2.0' in maps else 'no glib')\n"
    )
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "['Env', 'Kioslaverc'] [] True\nno glib\n"
    # The audit module was really in place: it logged the interpreter's own library searches.
    assert "search " in log.read_text()
    log.unlink()
