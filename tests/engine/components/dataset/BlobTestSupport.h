#pragma once
// Support of the BLOB tests: a NOTES table (ID auto-increment, Memo, Title) whose memo values
// are written and read by a second cursor through the cursor's BLOB calls, and a dataset on it
// in record-number order.

#include <string>
#include <vector>

#include "tests/engine/components/dataset/DataSetTestSupport.h"

namespace datasettest {

constexpr int NotesMemoField = 2;

class BlobTest : public DataSetTest {
protected:
    BlobTest()
    {
        fields_ = {test::MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
                   test::MakeField(2, "Memo", fldBlob, 0, fldstMemo), test::MakeField(3, "Title", fldString, 20)};
        test::LayOutFields(fields_);
        CreateTable("NOTES", fields_, nullptr);
    }

    // Appends a record whose memo holds the value (none when empty).
    void AppendNote(const std::string& value, const std::string& title = "t")
    {
        std::unique_ptr<TDataCursor> writer = OpenReader("NOTES");
        std::vector<std::uint8_t> record(writer->GetRecordBufferSize(), 0);
        writer->ClearRecordBuffer(record.data());
        TRecordImage image(fields_, 64);
        image.SetString(3, title);
        std::memcpy(record.data(), image.Data(), writer->GetTable()->GetRecordSize());
        PutMemo(*writer, record.data(), value);
        writer->AppendRecord(record.data(), false);
        writer->CloseRecordBlobs(record.data());
        writer->Close(false);
    }

    // Another user replaces the memo of the n-th record (record-number order).
    void RewriteNote(std::int32_t n, const std::string& value)
    {
        std::unique_ptr<TDataCursor> writer = OpenReader("NOTES");
        std::vector<std::uint8_t> record(writer->GetRecordBufferSize(), 0);
        if (!writer->SetToRecordNumber(n) || writer->GetCurrentRecord(record.data(), false) != 0 ||
            writer->GetCurrentRecord(record.data(), true) != 0)
            throw std::runtime_error("no record");
        PutMemo(*writer, record.data(), value);
        writer->ModifyRecord(record.data(), true, false);
        writer->CloseRecordBlobs(record.data());
        writer->Close(false);
    }

    // The memo of the n-th record as another cursor reads it.
    std::string StoredNote(std::int32_t n)
    {
        std::unique_ptr<TDataCursor> reader = OpenReader("NOTES");
        std::vector<std::uint8_t> record(reader->GetRecordBufferSize(), 0);
        if (!reader->SetToRecordNumber(n) || reader->GetCurrentRecord(record.data(), false) != 0)
            throw std::runtime_error("no record");
        std::uint32_t size = 0;
        Check(reader->OpenBlob(NotesMemoField, record.data(), false, false, size, false, 1));
        std::string value(size, '\0');
        std::uint32_t read = 0;
        if (size > 0)
            Check(reader->ReadBlob(NotesMemoField, record.data(), false, read, size,
                                   reinterpret_cast<std::uint8_t*>(value.data()), 0));
        Check(reader->CloseBlob(NotesMemoField, record.data(), false, false));
        reader->Close(false);
        return value;
    }

    TTestDataSet* OpenNotes()
    {
        TTestDataSet* dataSet = MakeDataSet("NOTES", RecordNumberOrder);
        dataSet->Open();
        return dataSet;
    }

    static EngineCode CodeOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const EVellumEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }

    // A value of n bytes that tells its positions apart.
    static std::string Pattern(std::size_t n)
    {
        std::string value(n, '\0');
        for (std::size_t i = 0; i < n; ++i) value[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        return value;
    }

    std::vector<TFieldDescriptor> fields_;

private:
    static void PutMemo(TDataCursor& cursor, std::uint8_t* record, const std::string& value)
    {
        std::uint32_t size = 0;
        Check(cursor.OpenBlob(NotesMemoField, record, false, false, size, false, 2));
        Check(cursor.TruncateBlob(NotesMemoField, record, false, 0));
        if (!value.empty())
            Check(cursor.WriteBlob(NotesMemoField, record, false, static_cast<std::uint32_t>(value.size()),
                                   reinterpret_cast<const std::uint8_t*>(value.data()), 0));
    }
    static void Check(EngineCode code)
    {
        if (code != 0) throw EVellumEngineError(code);
    }
};

}  // namespace datasettest
