#pragma once
// The fixture of journey tests: skipped where no X server can run; start()
// opens the program on a model in a journey named after the test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/journey/journey.h"
#include "tests/journey/picture.h"

namespace korvala::test {

class JourneyTest : public testing::Test {
protected:
    void SetUp() override {
        if (!Journey::available())
            GTEST_SKIP() << "no Xvfb here";
    }

    // model: a kind of journeyModel(); null (with a failure added) when the
    // program could not open it.
    std::unique_ptr<Journey> start(const std::string& model) {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        auto j = std::make_unique<Journey>(
            QString::fromStdString(info->name()).remove(QStringLiteral("DISABLED_")));
        const std::filesystem::path file = journeyModel(model);
        EXPECT_FALSE(file.empty()) << "korvala-mkmodel --" << model << " failed";
        if (file.empty() || !j->open(file)) {
            ADD_FAILURE() << "cannot open " << model << ": " << j->why().toStdString() << " (see "
                          << j->folder() << "/program.log)";
            return nullptr;
        }
        return j;
    }
};

// The model opened and fitted with Fit All; its picture in `fitted`, the
// model's pixels in `model`.
class FittedJourneyTest : public JourneyTest {
protected:
    std::unique_ptr<Journey> startFitted(const std::string& kind) {
        auto j = JourneyTest::start(kind);
        if (!j)
            return nullptr;
        if (!j->clickButton("Fit All")) {
            ADD_FAILURE() << j->why().toStdString();
            return nullptr;
        }
        fitted = j->screenshot("fitted");
        model = mainPart(fitted);
        if (model.count() < 1000) {
            ADD_FAILURE() << "the model covers little";
            return nullptr;
        }
        return j;
    }

    QImage fitted;
    ModelPixels model;
};

}  // namespace korvala::test
