import pytest

import MorvaneTrees as mt
from helpers import classification_data, continuous, regression_data


@pytest.fixture
def fitted_classifier():
    X, y = classification_data()
    model = mt.ClassificationMorvaneTree(num_classes=3, outer_max_depth=3)
    model.fit(X, y, features=continuous(X.shape[1]))
    return model, X


@pytest.fixture
def fitted_regressor():
    X, y = regression_data()
    model = mt.RegressionMorvaneTree(outer_max_depth=3)
    model.fit(X, y, features=continuous(X.shape[1]))
    return model, X
