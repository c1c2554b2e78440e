"""Installing the driver: `cmake --install` into a throw-away prefix, registered from its template
and loaded from there through unixODBC; the Debian package unpacked into a throw-away root, its
maintainer scripts run against a temporary odbcinst folder (install, second install, upgrade,
removal), and lintian over it. The machine's own odbcinst.ini is never written."""

import glob
import os
import subprocess

import pytest

BUILD = os.environ["QUARLO_BUILD_DIR"]
CMAKE = os.environ.get("QUARLO_CMAKE", "cmake")
CPACK = os.environ.get("QUARLO_CPACK", "cpack")
NAME = "Quarlo ODBC Driver"
SECTION = f"[{NAME}]"


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    assert done.returncode == 0, f"{command}: {done.returncode}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def sections(path):
    """The ini file's sections in order, each as (name, {key: value})."""
    found = []
    if not os.path.exists(path):
        return found
    with open(path) as ini:
        for line in ini:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                found.append((line, {}))
            elif "=" in line and found:
                key, value = line.split("=", 1)
                found[-1][1][key.strip()] = value.strip()
    return found


def driver_sections(path):
    return [values for name, values in sections(path) if name == SECTION]


@pytest.fixture
def odbc_folder(tmp_path, monkeypatch):
    """unixODBC's system files in a temporary folder, for this process and every child."""
    folder = tmp_path / "odbc"
    folder.mkdir()
    monkeypatch.setenv("ODBCSYSINI", str(folder))
    monkeypatch.setenv("ODBCINSTINI", "odbcinst.ini")
    monkeypatch.setenv("ODBCINI", str(folder / "odbc.ini"))
    real = "/etc/odbcinst.ini"
    before = open(real).read() if os.path.exists(real) else None
    yield folder
    after = open(real).read() if os.path.exists(real) else None
    assert after == before, "the machine's odbcinst.ini changed"


def test_cmake_install_puts_the_files_in_place_and_the_driver_loads_from_there(
        tmp_path, odbc_folder):
    prefix = tmp_path / "prefix"
    run([CMAKE, "--install", BUILD, "--prefix", str(prefix)])

    template = prefix / "share/quarlo-odbc/odbcinst.ini"
    [driver] = driver_sections(template)
    library = driver["Driver"]
    assert library.startswith(str(prefix) + "/") and library.endswith("/odbc/libquarloodbc.so")
    assert os.path.realpath(library).endswith("libquarloodbc.so.0.1.0")
    assert "SONAME               libquarloodbc.so.0" in run(["objdump", "-p", library])
    for document in ("README.md", "LICENSE"):
        assert (prefix / "share/doc/quarlo-odbc" / document).is_file()
    settings = prefix / "etc/veltro-quarlo/odbc-driver.ini"
    assert "[Driver]" in settings.read_text()

    # A second install leaves the administrator's settings alone.
    settings.write_text("[Driver]\nLogLevel=1\nLogPath=/var/log/quarlo\n")
    run([CMAKE, "--install", BUILD, "--prefix", str(prefix)])
    assert settings.read_text() == "[Driver]\nLogLevel=1\nLogPath=/var/log/quarlo\n"

    # Registered from the template, the driver manager loads the installed library: its own
    # diagnostic for a connection string without a region shows it.
    run(["odbcinst", "-i", "-d", "-f", str(template)])
    assert [values["Driver"] for values in driver_sections(odbc_folder / "odbcinst.ini")] == [library]
    environment = dict(os.environ, QUARLO_DRIVER_SETTINGS=str(settings),
                       LD_PRELOAD=os.environ.get("QUARLO_SANITIZER_PRELOAD", ""),
                       ASAN_OPTIONS="detect_leaks=0")
    settings.write_text("[Driver]\n")
    shown = subprocess.run(["isql", "-v", "-k", f"DRIVER={{{NAME}}}"], input="", env=environment,
                           capture_output=True, text=True, timeout=120)
    assert "Required connection parameter is missing: ZylRegion" in shown.stdout + shown.stderr, \
        shown.stdout + shown.stderr


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    run([CPACK, "-G", "DEB", "-B", str(out), "--config", os.path.join(BUILD, "CPackConfig.cmake")])
    [deb] = glob.glob(str(out / "*.deb"))
    return deb


def test_package_holds_the_files_and_no_lintian_error(package):
    listing = run(["dpkg-deb", "-c", package])
    for path in ("/odbc/libquarloodbc.so.0.1.0", "/usr/share/quarlo-odbc/odbcinst.ini",
                 "/etc/veltro-quarlo/odbc-driver.ini", "/usr/share/doc/quarlo-odbc/copyright",
                 "/usr/share/doc/quarlo-odbc/LICENSE"):
        assert path in listing, listing
    control = run(["dpkg-deb", "-f", package])
    assert "Depends:" in control and "odbcinst" in control and "libcurl" in control, control
    assert run(["dpkg-deb", "-I", package, "conffiles"]).split() == [
        "/etc/veltro-quarlo/odbc-driver.ini"]
    lint = subprocess.run(["lintian", "--fail-on", "error", package], capture_output=True,
                          text=True, timeout=600)
    assert lint.returncode == 0 and " E: " not in lint.stdout, lint.stdout + lint.stderr


def test_maintainer_scripts_register_once_and_remove_only_the_registration(
        package, tmp_path, odbc_folder):
    root = tmp_path / "root"
    run(["dpkg-deb", "-x", package, str(root)])
    run(["dpkg-deb", "-e", package, str(root / "DEBIAN")])
    scripts = dict(os.environ, DPKG_ROOT=str(root))

    def maintainer(script, *arguments):
        run([str(root / "DEBIAN" / script), *arguments], env=scripts)

    # What the user had before: another driver and a DSN of theirs.
    odbcinst_ini = odbc_folder / "odbcinst.ini"
    odbcinst_ini.write_text("[Other]\nDriver=/usr/lib/other.so\n")
    odbc_ini = odbc_folder / "odbc.ini"
    odbc_ini.write_text(f"[Mine]\nDriver={NAME}\nZylRegion=us-east-1\n")
    template_driver = driver_sections(root / "usr/share/quarlo-odbc/odbcinst.ini")[0]["Driver"]
    assert template_driver.startswith("/usr/lib/") and (root / template_driver[1:]).exists()

    steps = [
        ("install", [("postinst", "configure")]),
        ("second install", [("postinst", "configure", "0.1.0")]),
        ("upgrade", [("prerm", "upgrade", "0.1.0"), ("postinst", "configure", "0.1.0")]),
    ]
    for step, calls in steps:
        for call in calls:
            maintainer(*call)
        registered = driver_sections(odbcinst_ini)
        assert len(registered) == 1, (step, odbcinst_ini.read_text())
        assert registered[0]["Driver"] == template_driver, step
        assert registered[0].get("UsageCount", "1") == "1", (step, odbcinst_ini.read_text())
        assert "[Other]" in odbcinst_ini.read_text(), step

    maintainer("prerm", "remove")
    assert driver_sections(odbcinst_ini) == [], odbcinst_ini.read_text()
    assert "[Other]" in odbcinst_ini.read_text()
    assert odbc_ini.read_text() == f"[Mine]\nDriver={NAME}\nZylRegion=us-east-1\n"
