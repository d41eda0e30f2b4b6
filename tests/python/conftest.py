"""The lumo Python package against qorsim. The build hands the tests
LUMO_LIBRARY (liblumo.so), QORSIM and LUMO_SOURCE_DIR; the package is
imported from the source tree."""
import pytest

import lumo
from qorsim_process import Simulator, sample_program, simulator  # noqa: F401 (fixtures)


@pytest.fixture(scope="module")
def robot():
    """One session for a module's tests; a connect takes a second."""
    sim = Simulator()
    with lumo.Session(sim.descriptor, timeout=3.0) as session:
        yield session
    sim.stop()


@pytest.fixture
def offline():
    """A session without a controller: for what is checked before the library is called."""
    with lumo.Session(None) as session:
        yield session
