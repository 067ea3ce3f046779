#pragma once
// Fixture of the token store tests: a system root in a temporary folder, the
// token database built with SQLite, and the Qt messages the store writes.

#include "TestSupport.h"

#include <QtCore/QtGlobal>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

/// One Qt message: channel and text.
using QtMessage = std::pair<QtMsgType, std::string>;

class CTokenFixture : public ::testing::Test {
protected:
    CTokenFixture();
    ~CTokenFixture() override;

    /// Folder that VSX_ROOT points at.
    std::string Root() const { return m_dir.Path(); }
    std::string TvsxDir() const { return m_dir.Join("c/ProgramData/Torvane Hydro/tvsx"); }
    std::string JsonPath() const { return TvsxDir() + "/VSXTokens.json"; }
    std::string DbPath() const { return TvsxDir() + "/tvsx.db"; }
    std::string MissingPath() const { return m_dir.Join("c/temp/missingtokens.txt"); }

    /// Builds tvsx.db with the token tables and then runs `rows` (SQL).
    void BuildDb(const std::string& rows);
    /// Writes VSXTokens.json.
    void WriteJson(const std::string& text);

    /// Messages captured since the fixture started (or since ClearMessages).
    std::vector<QtMessage> Messages() const;
    void ClearMessages();
    /// How many messages of that channel carry exactly that text.
    int Count(QtMsgType type, const std::string& text) const;
    /// Called for every message as it is written (from the writing thread).
    static void SetMessageHook(std::function<void(QtMsgType, const std::string&)> hook);

    /// One element of the "tokens" array of a JSON file.
    static std::string JsonToken(const std::string& name, int type, const std::string& valueJson,
                                 const std::string& descr = "d");
    /// A JSON file with the given "tokens" elements.
    static std::string JsonFile(const std::vector<std::string>& tokens);

private:
    dadutest::CTempDir m_dir;
    dadutest::CScopedEnv m_root;
    dadutest::CScopedEnv m_programData;
    QtMessageHandler m_previousHandler;
};
